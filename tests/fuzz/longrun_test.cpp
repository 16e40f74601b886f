// The fake sockets under a long fuzz run: connections the talker is done with
// are let go, those still open keep working.
#include <gtest/gtest.h>

#include "core/heartbeat.h"
#include "smtp/mailqueue.h"
#include "support/testserver.h"

namespace {

TEST(LongFuzzRun, ReleasedConnectionsAreForgottenAndOpenOnesKept) {
    TestServer t("smtp_server = relay.test\r\n");
    auto anna = t.login("anna");
    for (int i = 0; i < 500; ++i) {
        const int web = t.sockets.clientConnect(webListener, "10.1.0.1");
        t.sockets.clientSend(web, "GET /who HTTP/1.0\r\n");
        TestClient visitor(t.sockets, "10.0.0.2");
        visitor.close();
        mailQueue(t.s)[0].active = true;
        mailQueue(t.s)[0].waitTicks = 0;
        heartbeat(t.s); // a connect to the relay that never answers
        t.s.users[t.slotOf("Anna")].idle = 0;
    }
    heartbeat(t.s);
    t.sockets.forgetReleased();
    EXPECT_LE(t.sockets.heldConnections(), 2) << "anna's, and the relay's latest";
    EXPECT_LE(t.sockets.outgoingCount(), 1);

    anna->type(".who");
    EXPECT_TRUE(anna->saw("Anna"));
    const int web = t.sockets.clientConnect(webListener, "10.1.0.1");
    t.sockets.clientSend(web, "GET /who HTTP/1.0\r\n");
    EXPECT_NE(t.sockets.takeOutput(web).find("200 OK"), std::string::npos);
}

} // namespace
