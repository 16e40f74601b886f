/*
 * Checks the user and room lookups against one small Server that the fixture fills afresh for each
 * test. User slot 0 carries a name and a logged-on stage yet must not be found, which leaves 0
 * free to mean "no such user". The stages of the other users separate the lookups that want
 * someone logged on from the name matching that also takes people still at the password prompt.
 */
#include <gtest/gtest.h>

#include "core/lookups.h"
#include "core/server.h"

namespace {

class Lookups : public ::testing::Test {
protected:
    void SetUp() override {
        s.users.resize(5);
        s.users[0].name = "Ghost"; // the scratch slot is never a user
        s.users[0].stage = stageLoggedOn;
        occupy(1, "Bobby", stageLoggedOn);
        // The editor stage still counts as logged on, so Bobby and Bob make the 2 that
        // countLoggedOn must give.
        occupy(2, "Bob", stageEditor);
        occupy(3, "Carol", stagePassword);
        // The fourth room keeps an empty name; searching for "" must still give 0, not 3.
        s.rooms.resize(4);
        s.rooms[0].name = "Jail";
        s.rooms[1].name = "Lobby";
        s.rooms[2].name = "Lounge";
    }
    void occupy(int slot, const char* name, int stage) {
        s.users[slot].inUse = true;
        s.users[slot].name = name;
        s.users[slot].stage = stage;
    }
    Server s;
};

TEST_F(Lookups, LoggedOnUsersOnly) {
    EXPECT_EQ(countLoggedOn(s), 2);
    EXPECT_EQ(findUser(s, "bob"), 2);
    EXPECT_EQ(findUser(s, "BOBBY"), 1);
    EXPECT_EQ(findUser(s, "Carol"), 0); // still logging in
    EXPECT_EQ(findUser(s, "Ghost"), 0);
    EXPECT_EQ(findUser(s, "Bo"), 0);
    EXPECT_TRUE(isOnline(s, "bob"));
    EXPECT_FALSE(isOnline(s, "carol"));
    EXPECT_FALSE(isOnline(s, ""));
}

TEST_F(Lookups, MatchUserNameTriesExactThenPrefixOverEveryStage) {
    EXPECT_EQ(matchUserName(s, "bob"), "Bob");
    // Nobody is called exactly "bo", so the prefix decides, and Bobby in slot 1 comes before Bob
    // in slot 2.
    EXPECT_EQ(matchUserName(s, "bo"), "Bobby");
    EXPECT_EQ(matchUserName(s, "car"), "Carol");
    EXPECT_EQ(matchUserName(s, "dave"), "");
    EXPECT_EQ(matchUserName(s, ""), "");
}

TEST_F(Lookups, FindRoomByPrefixInTableOrder) {
    EXPECT_EQ(findRoom(s, "lo"), 1);
    EXPECT_EQ(findRoom(s, "LOU"), 2);
    // 0 is Jail's own index as well as the answer for no match, so a caller cannot tell them
    // apart.
    EXPECT_EQ(findRoom(s, "jail"), 0);
    EXPECT_EQ(findRoom(s, "Garden"), 0);
    EXPECT_EQ(findRoom(s, ""), 0);
}

} // namespace
