// What the input handler makes of the bytes a telnet client sends, with every feature hooked in.
#include <gtest/gtest.h>

#include "core/heartbeat.h"
#include "support/testserver.h"

namespace {

// Sends bytes the way a telnet client would and checks how they are cut into lines, how a lone dot
// repeats the line before it, and that a connection is given back however it ends.
TEST(Input, SeveralLinesInOnePacketAreHandledInOrder) {
    TestServer t;
    auto c = t.login("anna");
    c->send(".system\n.bogus\r\n.wh");
    EXPECT_EQ(c->takePlain(), "Invalid command\r\nInvalid command\r\n");
    // The unfinished ".wh" was held back from the first packet; these bytes complete it to ".who".
    c->send("o\r\n");
    EXPECT_TRUE(c->saw("Current users on"));
}

TEST(Input, DotRepeatsThePreviousLine) {
    TestServer t;
    auto c = t.login("dora");
    c->type(".who");
    c->takePlain();
    c->type(".");
    EXPECT_TRUE(c->saw("Current users on"));
}

TEST(Connections, EndedConnectionsAreReleased) {
    TestServer t;
    auto quitter = t.connect();
    quitter->type("quit");
    auto leaver = t.login("anna");
    leaver->type(".quit");
    auto closer = t.login("bert");
    closer->close();
    auto sleeper = t.connect();
    // The sleeper never types a name, so only the login timeout can end it.
    for (int i = 0; i < loginTimeoutTicks; ++i) heartbeat(t.s);
    for (TestClient* c : {quitter.get(), leaver.get(), closer.get(), sleeper.get()}) {
        EXPECT_TRUE(t.sockets.released(c->conn())) << c->conn();
        EXPECT_EQ(t.s.slotOfConn.count(c->conn()), 0u) << c->conn();
    }
}

} // namespace
