// The file writer: stored files written in order off the event loop, with
// every read seeing the writes queued before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "accounts/userfile.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/filewriter.h"
#include "core/shutdown.h"
#include "core/text.h"
#include "support/testserver.h"

namespace {

enum Op { put, add, drop };

struct Step {
    Op op;
    const char* file;
    const char* text;
};

// Replaces, appends and removals on two files, each the kind of sequence an
// account sees (saved, saved again, deleted, created anew).
const Step script[] = {
    {put, "a", "one"}, {put, "a", "two"},  {add, "b", "x"}, {drop, "a", ""},    {add, "a", "p"},
    {add, "a", "q"},   {put, "b", "bee"},  {add, "b", "!"}, {drop, "b", ""},    {put, "a", "three"},
    {drop, "a", ""},   {put, "a", "four"}, {add, "b", "y"}, {put, "a", "five"},
};

TEST(FileWriter, ReadsSeeEveryQueuedWriteAndTheDiskEndsTheSame) {
    TempDir dir;
    Server s;
    s.writer = std::make_shared<FileWriter>();
    // Many rounds, so that reads land before, during and after the thread's work.
    for (int round = 0; round < 50; ++round) {
        std::map<std::string, std::optional<std::string>> model;
        const std::string folder = dir.path() + "/r" + std::to_string(round);
        std::filesystem::create_directory(folder);
        for (const Step& step : script) {
            const std::string path = folder + "/" + step.file;
            std::optional<std::string>& file = model[path];
            if (step.op == put) {
                storeFile(s, path, step.text);
                file = step.text;
            } else if (step.op == add) {
                storeAppend(s, path, step.text);
                file = file.value_or("") + step.text;
            } else {
                storeRemove(s, path);
                file.reset();
            }
            for (const auto& [name, expected] : model) {
                EXPECT_EQ(readStored(s, name), expected) << name << " round " << round;
                EXPECT_EQ(storedExists(s, name), expected.has_value()) << name;
            }
        }
        settleStores(s);
        for (const auto& [name, expected] : model) EXPECT_EQ(readFile(name), expected) << name;
        // Nothing is left of the temporary files.
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2);
    }
}

TEST(FileWriter, AFailedWriteIsLoggedAndTheOldFileStays) {
    TestServer t;
    t.s.writer = std::make_shared<FileWriter>();
    const std::string path = t.path("Misc/kept.txt");
    writeTextFile(path, "old");
    storeFile(t.s, t.path("Nowhere/lost.txt"), "new");
    settleStores(t.s);
    reportStoreFailures(t.s);
    EXPECT_TRUE(sawLog(t.console, "Could not write " + t.path("Nowhere/lost.txt")));
    EXPECT_EQ(readTextFile(path), "old");
}

TEST(FileWriter, AnAccountReadServesItsPendingWrite) {
    TestServer t;
    t.s.writer = std::make_shared<FileWriter>();
    auto anna = t.login("anna");
    t.s.users[t.slotOf("Anna")].desc = "left just now";
    disconnect(t.s, t.slotOf("Anna"), LeaveReason::quit);
    ASSERT_TRUE(anna->closedByServer());
    // No wait for the disk: the logon that follows reads what was queued.
    t.s.users[0] = UserSlot{};
    t.s.users[0].name = "anna";
    ASSERT_TRUE(loadUser(t.s, 0, true));
    EXPECT_EQ(t.s.users[0].desc, "left just now");
    EXPECT_NE(readPassword(t.s, "anna"), "");

    deleteUser(t.s, "anna", false);
    EXPECT_FALSE(userExists(t.s, "anna"));
    EXPECT_FALSE(loadUser(t.s, 0, true));
    settleStores(t.s);
    EXPECT_FALSE(std::filesystem::exists(t.path("Users/anna.D")));
}

TEST(FileWriter, TheCloseDownEndsWithEveryAccountOnDisk) {
    TestServer t;
    t.s.writer = std::make_shared<FileWriter>();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const char* name : {"Anna", "Bert", "Carl", "Dora"}) {
        clients.push_back(t.login(name));
        const int slot = t.slotOf(name);
        ASSERT_GT(slot, 0) << name;
        t.s.users[slot].desc = std::string("kept by ") + name;
    }
    closeDown(t.s);
    for (const char* name : {"Anna", "Bert", "Carl", "Dora"})
        EXPECT_NE(readTextFile(t.path("Users/" + toLower(name) + ".D"))
                      .find(std::string("desc      = kept by ") + name),
                  std::string::npos)
            << name;
}

} // namespace
