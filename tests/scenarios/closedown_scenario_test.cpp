// The countdown and the close-down that saves everyone, with every feature hooked in.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/shutdown.h"
#include "support/testserver.h"

namespace {

// Closes a server down while a local user and a visitor are both on, then reads what each side
// received. The link must hear DISCONNECT and be closed, and the local user must still be there to
// see the visitor drift back before the termination notice arrives.
TEST(CloseDown, VisitorsDriftBackBeforeLocalUsersAreDropped) {
    TestServer t;
    auto local = t.login("anna");
    auto visitor = t.login("bert");
    const int slot = t.slotOf("Bert");
    const int home = t.makeRemote(slot);
    netlinks(t.s).resize(2);
    // The record carries the connection that makeRemote returned, so the output, the close and the
    // state checked below belong to one link.
    netlinks(t.s)[1] = linkRecord("Home", "Lobby", linkOperational, home);
    local->takePlain();
    closeDown(t.s);
    EXPECT_EQ(t.sockets.takeOutput(home).substr(0, 11), "DISCONNECT\n") << "the link is told first";
    EXPECT_TRUE(t.sockets.closedByServer(home));
    EXPECT_EQ(netlinks(t.s)[1].state, linkDown);
    const std::string seen = local->takePlain();
    const auto drift = seen.find("Bert drifts back across the ethers\r\n");
    const auto end = seen.find("PROGRAM TERMINATING... SHUTTING DOWN NOW!");
    ASSERT_NE(drift, std::string::npos) << seen;
    ASSERT_NE(end, std::string::npos) << seen;
    EXPECT_LT(drift, end);
    EXPECT_EQ(t.slotOf("Bert"), 0);
    EXPECT_TRUE(local->closedByServer());
}

} // namespace
