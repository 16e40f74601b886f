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

// What the loop does once the writer has finished: the callbacks run there.
void settleAndDeliver(Server& s) {
    settleStores(s);
    deliverStores(s);
}

// A stored user logged on to a talker with a file writer, his description
// changed since.
std::unique_ptr<TestClient> onWithWriter(TestServer& t, const std::string& name,
                                         const std::string& desc) {
    t.makeAccount(name, 1);
    t.s.writer = std::make_shared<FileWriter>();
    auto client = t.login(name);
    t.s.users[t.slotOf(properCase(name))].desc = desc;
    return client;
}

TEST(FileWriter, AnAccountReadServesItsPendingWrite) {
    TestServer t;
    auto anna = onWithWriter(t, "anna", "left just now");
    disconnect(t.s, t.slotOf("Anna"), LeaveReason::quit);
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
        t.makeAccount(name, 1);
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

// A user who is told his account is saved (the welcome of a new account, the
// close after a logoff) is told so only once the writer has it on disk.
TEST(FileWriter, TheWelcomeAndTheGoodbyeWaitForTheDisk) {
    TestServer t;
    t.s.writer = std::make_shared<FileWriter>();
    auto newcomer = t.connect();
    newcomer->type("nora");
    newcomer->type("secret1");
    newcomer->type("secret1");
    newcomer->type(".who"); // waits its turn behind the welcome
    EXPECT_FALSE(newcomer->saw("Logon success!"));
    settleStores(t.s);
    EXPECT_TRUE(std::filesystem::exists(t.path("Users/nora.D")));
    EXPECT_FALSE(newcomer->saw("Logon success!"));
    deliverStores(t.s);
    const std::string out = newcomer->takePlain();
    ASSERT_NE(out.find("Logon success!"), std::string::npos) << out;
    EXPECT_LT(out.find("Logon success!"), out.find("Current users on")) << out;

    t.s.users[t.slotOf("Nora")].desc = "saved on leaving";
    dropConnection(t.s, t.slotOf("Nora"), LeaveReason::peerClosed);
    EXPECT_EQ(t.slotOf("Nora"), 0) << "the slot is free at once";
    EXPECT_FALSE(newcomer->closedByServer());
    settleAndDeliver(t.s);
    EXPECT_TRUE(newcomer->closedByServer());
    EXPECT_NE(readTextFile(t.path("Users/nora.D")).find("saved on leaving"), std::string::npos);
}

// A full disk: the write is kept (reads still see it), the user is told, the
// system's reason is logged, and a later try lands it unless a newer write of
// the same file came first.
TEST(FileWriter, AFailedWriteIsKeptToldAndTriedAgain) {
    TestServer t;
    auto olga = onWithWriter(t, "olga", "not lost");
    const std::string data = t.path("Users/olga.D");
    std::filesystem::remove(data);
    std::filesystem::create_directory(data); // the rename over it fails
    dropConnection(t.s, t.slotOf("Olga"), LeaveReason::peerClosed);
    settleAndDeliver(t.s);
    EXPECT_TRUE(olga->saw("Your change could not be saved; it will be tried again."));
    EXPECT_TRUE(olga->closedByServer());
    reportStoreFailures(t.s);
    EXPECT_TRUE(sawLog(t.console, "Could not write " + data + ": Is a directory"));
    t.s.users[0] = UserSlot{};
    t.s.users[0].name = "olga";
    ASSERT_TRUE(loadUser(t.s, 0, true));
    EXPECT_EQ(t.s.users[0].desc, "not lost");

    std::filesystem::remove(data);
    retryStores(t.s);
    settleStores(t.s);
    EXPECT_NE(readTextFile(data).find("not lost"), std::string::npos);

    // An older kept write never overtakes a newer one.
    const std::string board = t.path("Later/board.B");
    storeFile(t.s, board, "older");
    settleStores(t.s);
    std::filesystem::create_directory(t.path("Later"));
    storeFile(t.s, board, "newer");
    retryStores(t.s);
    settleStores(t.s);
    EXPECT_EQ(readTextFile(board), "newer");
}

} // namespace
