// Every connection's owner is recorded once, when it is made, and forgotten
// when the connection is given back, whoever owned it.
#include <gtest/gtest.h>

#include <functional>

#include "core/heartbeat.h"
#include "support/testserver.h"

namespace {

TEST(ConnectionOwners, EachKindIsRecordedWhileItLivesAndForgottenAfter) {
    struct Case {
        const char* kind;
        bool livesOn; // after open, until end
        std::function<int(TestServer&)> open;
        std::function<void(TestServer&, int conn)> end;
    };
    const auto peerCloses = [](TestServer& t, int conn) { t.sockets.clientClose(conn); };
    const Case cases[] = {
        {"telnet user who quits", false,
         [](TestServer& t) {
             const int conn = t.sockets.clientConnect(telnetListener);
             t.sockets.clientSend(conn, "quit\r\n");
             return conn;
         },
         [](TestServer&, int) {}},
        {"telnet user whose peer closes", true,
         [](TestServer& t) { return t.sockets.clientConnect(telnetListener); }, peerCloses},
        {"web request", true, [](TestServer& t) { return t.sockets.clientConnect(webListener); },
         [](TestServer& t, int conn) { t.sockets.clientSend(conn, "GET /who HTTP/1.0\r\n\r\n"); }},
        {"netlink caller from an unlisted site", false,
         [](TestServer& t) { return t.sockets.clientConnect(netlinkListener, "10.0.0.9"); },
         peerCloses},
        {"mail relay", true,
         [](TestServer& t) {
             MailJob& job = t.s.mailQueue[0];
             job = MailJob{};
             job.active = true;
             job.toName = "Bob";
             job.toAddress = "bob@example.org";
             job.owner = "Anna";
             job.body = "Hello\r\n";
             heartbeat(t.s);
             const int n = t.sockets.outgoingCount();
             const int conn = n == 0 ? 0 : t.sockets.outgoing(n - 1).conn;
             t.sockets.completeConnect(conn);
             return conn;
         },
         peerCloses},
    };
    for (const Case& k : cases) {
        TestServer t("smtp_server = relay.test\r\nemail_address = talker@test.example\r\n");
        const int conn = k.open(t);
        ASSERT_GT(conn, 0) << k.kind;
        EXPECT_EQ(t.s.connOwner.count(conn), k.livesOn ? 1u : 0u) << k.kind;
        k.end(t, conn);
        EXPECT_TRUE(t.sockets.released(conn)) << k.kind;
        EXPECT_EQ(t.s.connOwner.count(conn), 0u) << k.kind;
    }
}

} // namespace
