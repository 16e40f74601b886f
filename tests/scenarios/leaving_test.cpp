// Every way a connection ends leaves a logbook line that says why.
#include <gtest/gtest.h>

#include <functional>

#include "core/heartbeat.h"
#include "support/testserver.h"

namespace {

// Ends one connection per case, each on a fresh server, and looks for the log line with the reason
// in brackets. Users who had logged on are logged by name, connections that had not by their
// address.
TEST(Leaving, TheLogbookLineSaysWhy) {
    struct Case {
        const char* how;
        std::function<void(TestServer&, TestClient&)> leave;
        const char* logged;
    };
    // The idle case needs 17 ticks, because the warning comes after 16 and the removal one tick
    // later.
    const auto ticks = [](TestServer& t, int n) {
        for (int i = 0; i < n; ++i) heartbeat(t.s);
    };
    const Case cases[] = {
        {"quit", [](TestServer&, TestClient& c) { c.type(".quit"); },
         "Anna has disconnected (quit)"},
        {"idle", [&](TestServer& t, TestClient&) { ticks(t, 17); },
         "Anna has disconnected (idle timeout)"},
        {"peer", [](TestServer&, TestClient& c) { c.close(); },
         "Anna has disconnected (closed by the peer)"},
        {"error",
         [](TestServer& t, TestClient& c) {
             // The error is set before the close, so the server finds it when the connection ends
             // and logs it instead of a plain close by the peer.
             t.sockets.clientError(c.conn());
             c.close();
         },
         "Anna has disconnected (connection error)"},
        {"kill",
         [](TestServer& t, TestClient&) {
             // Rank 5 is above the level 3 that kill asks for, so the command is carried out.
             t.makeAccount("boss", 5);
             t.login("boss")->type(".kill anna");
         },
         "Anna has disconnected (removed by staff)"},
        {"twice", [](TestServer& t, TestClient&) { t.login("anna"); },
         "Anna has disconnected (logged on again)"},
    };
    for (const Case& k : cases) {
        TestServer t;
        auto anna = t.login("anna");
        k.leave(t, *anna);
        // When the peer ends the connection or it breaks, a close by the server is not demanded.
        // The std::string makes the comparison one of text; two plain pointers would be compared
        // by address.
        EXPECT_TRUE(anna->closedByServer() || k.how == std::string("peer") ||
                    k.how == std::string("error"))
            << k.how;
        EXPECT_TRUE(sawLog(t.console, k.logged)) << k.how;
    }
}

// No user name is attached yet, so the address stands in the line. At the name prompt "quit" works
// without a dot.
TEST(Leaving, ConnectionsThatNeverLoggedOnAreLoggedToo) {
    struct Case {
        const char* how;
        std::function<void(TestServer&, TestClient&)> leave;
        const char* logged;
    };
    const Case cases[] = {
        {"timeout",
         [](TestServer& t, TestClient&) {
             for (int i = 0; i < 3; ++i) heartbeat(t.s);
         },
         "Connection from 127.0.0.1 ended (login timeout)"},
        {"quit", [](TestServer&, TestClient& c) { c.type("quit"); },
         "Connection from 127.0.0.1 ended (quit)"},
        {"flood",
         [](TestServer& t, TestClient& c) {
             t.makeAccount("anna", 1);
             // With the hasher deferred the password check stays open, so the lines typed after it
             // pile up unanswered until the server drops the connection. The account has to exist
             // first, so that "secret1" is checked against a known user.
             t.hasher.deferred = true;
             c.type("anna");
             c.type("secret1");
             for (int i = 0; i < 6; ++i) c.type("more");
         },
         "Connection from 127.0.0.1 ended (dropped for flooding)"},
    };
    for (const Case& k : cases) {
        TestServer t;
        auto c = t.connect();
        k.leave(t, *c);
        EXPECT_TRUE(c->closedByServer()) << k.how;
        EXPECT_TRUE(sawLog(t.console, k.logged)) << k.how;
    }
}

} // namespace
