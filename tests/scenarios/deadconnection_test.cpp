// A send that finds a connection gone only marks it; the loop ends it once
// the handler that was sending has returned.
#include <gtest/gtest.h>

#include <functional>

#include "core/connection.h"
#include "core/heartbeat.h"
#include "core/output.h"
#include "support/testserver.h"
#include "support/writerecorder.h"

namespace {

class DeadConnection : public ::testing::Test {
protected:
    // Server writes go through a recorder on which one connection looks dead.
    void useRecorder() { t.s.platform.sockets = &recorder; }
    void TearDown() override { t.s.platform.sockets = &t.sockets; }

    TestServer t;
    WriteRecorder recorder{t.sockets};
};

TEST_F(DeadConnection, TheLineReachesEveryoneBeforeTheDeadOneLeaves) {
    auto anna = t.login("anna");
    auto bert = t.login("bert");
    auto cara = t.login("cara");
    anna->takePlain();
    bert->takePlain();
    cara->takePlain();
    useRecorder();
    recorder.dead = bert->conn();

    anna->type("hello");

    // Cara's slot comes after Bert's: the handler still reached her whole.
    const std::string seen = cara->takePlain();
    const auto said = seen.find("hello");
    const auto left = seen.find("Leaving: Bert is new here\r\n");
    ASSERT_NE(said, std::string::npos) << seen;
    ASSERT_NE(left, std::string::npos) << seen;
    EXPECT_LT(said, left);
    EXPECT_NE(anna->takePlain().find("Leaving: Bert is new here\r\n"), std::string::npos);
    // The write that failed was the last one tried on his connection.
    EXPECT_EQ(recorder.writes[bert->conn()].size(), 1u);
    EXPECT_EQ(t.slotOf("Bert"), 0);
    EXPECT_TRUE(bert->closedByServer());
    EXPECT_TRUE(sawLog(t.console, "Bert has disconnected (write error)"));
}

TEST_F(DeadConnection, AMarkedSlotKeepsItsPlaceUntilClosedAndLeavesForWhyItDied) {
    struct Case {
        const char* how;
        std::function<void(TestServer&, TestClient& other, int slot)> close;
    };
    const Case cases[] = {
        {"the heartbeat", [](TestServer& t, TestClient&, int) { heartbeat(t.s); }},
        {"another's line", [](TestServer&, TestClient& other, int) { other.type(".who"); }},
        {"a handler ending it for another reason",
         [](TestServer& t, TestClient&, int slot) {
             dropConnection(t.s, slot, LeaveReason::removedByStaff);
         }},
    };
    for (const Case& k : cases) {
        TestServer t;
        auto anna = t.login("anna");
        auto bert = t.login("bert");
        WriteRecorder recorder(t.sockets);
        t.s.platform.sockets = &recorder;
        recorder.dead = bert->conn();
        const int slot = t.slotOf("Bert");

        // What a handler does: send to him twice.
        sendTo(t.s, "one\r\n", slot);
        sendTo(t.s, "two\r\n", slot);
        EXPECT_EQ(t.slotOf("Bert"), slot) << k.how;
        EXPECT_EQ(recorder.writes[bert->conn()].size(), 1u) << k.how;
        EXPECT_FALSE(bert->closedByServer()) << k.how;

        k.close(t, *anna, slot);
        EXPECT_EQ(t.slotOf("Bert"), 0) << k.how;
        EXPECT_TRUE(bert->closedByServer()) << k.how;
        EXPECT_TRUE(sawLog(t.console, "Bert has disconnected (write error)")) << k.how;
        t.s.platform.sockets = &t.sockets;
    }
}

TEST_F(DeadConnection, ANewSessionTakesOverFromADeadOne) {
    auto old = t.login("anna");
    auto bert = t.login("bert");
    useRecorder();
    recorder.dead = old->conn();

    auto again = t.login("anna");
    bert->takePlain();
    again->type(".who");

    EXPECT_NE(t.slotOf("Anna"), 0);
    EXPECT_FALSE(again->closedByServer());
    EXPECT_NE(again->takePlain().find("Anna"), std::string::npos);
    EXPECT_TRUE(old->closedByServer());
}

} // namespace
