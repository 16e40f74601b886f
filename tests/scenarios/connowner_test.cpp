// Every connection's owner is recorded once, when it is made, and forgotten
// when the connection is given back, whoever owned it.
#include <gtest/gtest.h>

#include <functional>

#include "core/heartbeat.h"
#include "smtp/smtpfixture.h"
#include "support/testserver.h"

namespace {

// Takes one connection of each kind through its life on a fresh server: open makes it, end
// finishes it, and connOwner is counted after both steps. The count is 1 while the connection
// lives and 0 once it is over, when the socket must have been released as well.
TEST(ConnectionOwners, EachKindIsRecordedWhileItLivesAndForgottenAfter) {
    struct Case {
        const char* kind;
        // False where the connection is already over when open returns, as for the user who quits
        // or the caller who is turned away; the count must then be 0 before end runs.
        bool livesOn; // after open, until end
        std::function<int(SmtpTestServer&)> open;
        std::function<void(SmtpTestServer&, int conn)> end;
    };
    const auto peerCloses = [](SmtpTestServer& t, int conn) { t.sockets.clientClose(conn); };
    const Case cases[] = {
        {"telnet user who quits", false,
         [](SmtpTestServer& t) {
             const int conn = t.sockets.clientConnect(telnetListener);
             t.sockets.clientSend(conn, "quit\r\n");
             return conn;
         },
         [](SmtpTestServer&, int) {}},
        {"telnet user whose peer closes", true,
         [](SmtpTestServer& t) { return t.sockets.clientConnect(telnetListener); }, peerCloses},
        {"web request", true,
         [](SmtpTestServer& t) { return t.sockets.clientConnect(webListener); },
         [](SmtpTestServer& t, int conn) {
             t.sockets.clientSend(conn, "GET /who HTTP/1.0\r\n\r\n");
         }},
        {"netlink caller from an unlisted site", false,
         [](SmtpTestServer& t) { return t.sockets.clientConnect(netlinkListener, "10.0.0.9"); },
         peerCloses},
        {"mail relay", true,
         [](SmtpTestServer& t) {
             t.queue(0, "Bob", "bob@example.org");
             // The relay connection is made by this tick, which takes up the queued message, so
             // its number can be looked up only afterwards.
             heartbeat(t.s);
             const int conn = latestConnectionOf(t);
             t.sockets.completeConnect(conn);
             return conn;
         },
         peerCloses},
    };
    for (const Case& k : cases) {
        SmtpTestServer t;
        const int conn = k.open(t);
        // Without a real connection number the zero counts below would pass without proving
        // anything.
        ASSERT_GT(conn, 0) << k.kind;
        EXPECT_EQ(t.s.connOwner.count(conn), k.livesOn ? 1u : 0u) << k.kind;
        k.end(t, conn);
        EXPECT_TRUE(t.sockets.released(conn)) << k.kind;
        EXPECT_EQ(t.s.connOwner.count(conn), 0u) << k.kind;
    }
}

} // namespace
