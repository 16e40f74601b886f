// Colour codes, the room writers and the logbook, with every feature hooked in.
#include <gtest/gtest.h>

#include "commands/clones.h"
#include "core/output.h"
#include "support/testserver.h"

namespace {

// Text written to the Garden reaches Anna in the Lobby only because her clone stands there, marked
// with the clone's room in brackets. Closing her connection frees the clone as well.
TEST(Output, ClonesRelayTheirRoomToTheirOwner) {
    TestServer t;
    auto a = t.login("anna");
    clones(t.s)[1] = Clone{true, t.slotOf("Anna"), "Garden", 3};
    a->takePlain();
    writeRoom(t.s, "Garden", "rustle\r\n");
    EXPECT_EQ(a->takePlain(), "[ Garden ]: rustle\r\n");
    a->close();
    EXPECT_FALSE(clones(t.s)[1].inUse);
}

TEST(Output, VisitorsGetOneBlockPerFinishedText) {
    TestServer t;
    auto a = t.login("anna");
    const int slot = t.slotOf("Anna");
    const int home = t.makeRemote(slot);
    // Without a line end nothing is sent to the visitor's home yet; the next call completes the
    // line.
    sendTo(t.s, "part ", slot);
    EXPECT_EQ(t.sockets.takeOutput(home), "");
    sendTo(t.s, "~OLrest\r\n", slot);
    EXPECT_EQ(t.sockets.takeOutput(home), "MSG Anna\npart ~OLrest\nEMSG\n")
        << "the home talker renders the codes itself";
    // Two lines in one call share one MSG block, and each CRLF becomes a plain newline inside it.
    sendTo(t.s, "one\r\n~FRtwo~RS and~RS\r\n", slot);
    EXPECT_EQ(t.sockets.takeOutput(home), "MSG Anna\none\n~FRtwo~RS and~RS\nEMSG\n");
}

} // namespace
