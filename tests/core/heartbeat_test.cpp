// The minute tick: idle warnings and removal, login timeouts, time on.
#include <gtest/gtest.h>

#include "core/heartbeat.h"
#include "core/startup.h"
#include "support/testserver.h"

namespace {

// Calls the minute tick directly, so n idle minutes pass without waiting for a timer.
void ticks(TestServer& t, int n) {
    for (int i = 0; i < n; ++i) heartbeat(t.s);
}

TEST(Heartbeat, IdleUsersOfTimedLevelsAreWarnedThenRemoved) {
    // The fixture times out levels up to Member (2) after 15 idle minutes.
    TestServer t;
    auto member = t.login("anna");
    auto helper = t.login("bert");
    t.s.users[t.slotOf("Anna")].rank = 2;
    t.s.users[t.slotOf("Bert")].rank = 3;
    member->takePlain();
    // Fifteen idle minutes are still allowed. The sixteenth tick warns and the seventeenth
    // removes, so a warned user has one minute to react.
    ticks(t, 15);
    EXPECT_EQ(member->takePlain(), "");
    ticks(t, 1);
    EXPECT_EQ(member->takePlain(), "\aWake up before you are expunged\r\n");
    ticks(t, 1);
    EXPECT_EQ(member->takePlain(), "To the sea, from which ye came\r\n");
    EXPECT_TRUE(member->closedByServer());
    EXPECT_EQ(t.slotOf("Anna"), 0);
    // Bert has now been idle for 47 ticks, but rank 3 lies above the timed levels.
    ticks(t, 30);
    EXPECT_GT(t.slotOf("Bert"), 0) << "staff above the timeout level idle on";
    EXPECT_FALSE(helper->saw("Wake up"));
}

TEST(Heartbeat, NoTimeoutLevelMeansNobodyIsRemoved) {
    TestServer t("timeout_max_level = Jailbird\r\n");
    auto c = t.login("carl");
    ticks(t, 40);
    EXPECT_GT(t.slotOf("Carl"), 0);
    EXPECT_FALSE(c->saw("Wake up"));
}

TEST(Heartbeat, TypingPutsOffTheWarning) {
    TestServer t;
    auto c = t.login("dora");
    ticks(t, 15);
    // Thirty ticks pass in all, but this byte sets the idle count back to zero halfway, so it
    // never goes beyond 15.
    c->send("x"); // even an unfinished line counts
    ticks(t, 15);
    EXPECT_FALSE(c->saw("Wake up"));
}

TEST(Heartbeat, LoginsTimeOutAtTheThirdTickFromTheConnect) {
    TestServer t;
    auto c = t.connect();
    // The deadline counts ticks since the connect, not idle time: the first two leave the
    // connection open and the third closes it, whatever was typed between them.
    ticks(t, 1);
    c->type("emma"); // typing at the prompts does not put the deadline off
    ticks(t, 1);
    EXPECT_FALSE(c->closedByServer());
    c->takePlain();
    ticks(t, 1);
    EXPECT_EQ(c->takePlain(), "Login timeout\r\n");
    EXPECT_TRUE(c->closedByServer());
}

TEST(Heartbeat, TimeOnCountsOnlyWhileLoggedOn) {
    TestServer t;
    auto waiting = t.connect();
    auto c = t.login("finn");
    const int slot = t.slotOf("Finn");
    // A nonzero start shows that the total is added to. Two ticks of 60 seconds make 120 for this
    // session and 600 + 120 = 720 in all.
    t.s.users[slot].totaltime = 600;
    ticks(t, 2);
    EXPECT_EQ(t.s.users[slot].wasonfor, 120);
    EXPECT_EQ(t.s.users[slot].totaltime, 720);
    EXPECT_EQ(t.s.users[1].wasonfor, 0) << "a connection still at the name prompt";
}

TEST(Heartbeat, TableShrinksBackAfterEveryoneLeaves) {
    TestServer t;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(t.connect());
    EXPECT_EQ(slotCount(t.s), 5);
    for (auto& c : clients) c->close();
    // Closing frees the slots but leaves the table at its size. The next tick trims it, and two
    // slots remain even with nobody connected.
    EXPECT_EQ(slotCount(t.s), 5);
    ticks(t, 1);
    EXPECT_EQ(slotCount(t.s), 2);
}

} // namespace
