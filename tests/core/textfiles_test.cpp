/*
 * Checks list lookups and message-file editing on files in a scratch directory. Each fixture
 * points the server at that directory before a test body runs; the tests then put files there as
 * needed and compare the returned answer or the text left on disk.
 */
#include <gtest/gtest.h>

#include "core/lookups.h"
#include "core/messagefiles.h"
#include "core/scratch.h"
#include "core/server.h"

namespace {

class ListFiles : public ::testing::Test {
protected:
    void SetUp() override { s.dir = dir.path(); }
    ScratchDir dir;
    Server s;
};

TEST_F(ListFiles, MissingListMatchesNothing) {
    EXPECT_FALSE(isListed(s, "anyone", 0));
    EXPECT_FALSE(isListed(s, "", 1));
}

TEST_F(ListFiles, EachListReadsItsOwnFile) {
    dir.put("Misc/BannedUsers.S", "Troll\r\n");
    dir.put("Misc/BannedSites.S", "*.bad.example\r\n");
    dir.put("Misc/BannedNews.S", "10.1.#.#\r\n");
    // The last argument picks the file: 0 users, 1 sites, 2 news. Numbers outside that range match
    // nothing.
    EXPECT_TRUE(isListed(s, "troll", 0));
    EXPECT_FALSE(isListed(s, "troll", 1));
    EXPECT_TRUE(isListed(s, "host.bad.example", 1));
    EXPECT_FALSE(isListed(s, "host.bad.example", 0));
    EXPECT_TRUE(isListed(s, "10.1.2.3", 2));
    EXPECT_FALSE(isListed(s, "troll", 3));
    EXPECT_FALSE(isListed(s, "troll", -1));
}

TEST_F(ListFiles, PatternsAreTrimmedAndCaseBlind) {
    // A pattern must cover the whole name, so "Trolls" fails. "?" needs exactly one character
    // ("bb" fails), "*" accepts none ("Spam" matches), and "#" takes the 9 of "n9ne" but not the
    // "i" of "nine".
    dir.put("Misc/BannedUsers.S",
            "  Troll  \r\nB?B\nspam*\r\n[xyz]ed\r\n\r\nn#ne\r\nLast-Line-No-End");
    const std::pair<const char*, bool> cases[] = {
        {"TROLL", true}, {"Trolls", false}, {"bob", true},   {"BIB", true},
        {"bb", false},   {"spammer", true}, {"Spam", true},  {"Zed", true},
        {"Ted", false},  {"n9ne", true},    {"nine", false}, {"last-line-no-end", true},
        {"", true}, // the blank line is an empty pattern
    };
    for (const auto& [text, listed] : cases) EXPECT_EQ(isListed(s, text, 0), listed) << text;
}

class MessageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        s.dir = dir.path();
        path = dir / "Users/bob.M";
        dir.put("Users/bob.M", "From A\r\none\r\n\r\nFrom B\r\ntwo\r\n\r\n\r\nFrom C\r\nthree\r\n");
    }
    ScratchDir dir;
    Server s;
    std::string path;
};

TEST_F(MessageFiles, CountsRunsOfNonEmptyLines) {
    EXPECT_EQ(countMessages(s, path), 3);
    EXPECT_EQ(countMessages(s, dir / "Users/none.M"), 0);
    // A leading blank line starts no message, bare LF endings work, and the last message needs no
    // blank line after it.
    dir.put("Users/lf.M", "\nonly\nmessage\n");
    EXPECT_EQ(countMessages(s, dir / "Users/lf.M"), 1);
    dir.put("Users/empty.M", "");
    EXPECT_EQ(countMessages(s, dir / "Users/empty.M"), 0);
}

TEST_F(MessageFiles, DeletingRewritesTheRestInTheWriterLayout) {
    const std::string a = "From A\r\none\r\n\r\n";
    const std::string b = "From B\r\ntwo\r\n\r\n";
    const std::string c = "From C\r\nthree\r\n\r\n";
    struct Case {
        int first, last;
        std::string rest;
    };
    // Bounds are inclusive, counted from 1, and may overrun: 2 to 9 leaves only the first message.
    // Even ranges that delete nothing, such as 4 to 4, normalise the spacing to one blank line
    // after each message.
    const Case cases[] = {
        {1, 1, b + c}, {2, 2, a + c}, {3, 3, a + b}, {4, 4, a + b + c}, {0, 0, a + b + c},
        {1, 2, c},     {2, 3, a},     {2, 9, a},     {0, 1, b + c},     {3, 2, a + b + c},
    };
    for (const Case& k : cases) {
        // Restores the three messages, since the previous case rewrote the file.
        SetUp();
        deleteMessages(s, path, k.first, k.last);
        EXPECT_EQ(dir.get("Users/bob.M"), k.rest) << k.first << " to " << k.last;
    }
    deleteMessages(s, path, 1, 3);
    EXPECT_FALSE(dir.has("Users/bob.M"));
}

TEST_F(MessageFiles, DeletingTheOnlyMessageRemovesTheFile) {
    dir.put("Users/bob.M", "From A\r\none\r\n");
    deleteMessages(s, path, 1, 1);
    EXPECT_FALSE(dir.has("Users/bob.M"));
    deleteMessages(s, path, 1, 1); // nothing left to delete: no file appears
    EXPECT_FALSE(dir.has("Users/bob.M"));
}

} // namespace
