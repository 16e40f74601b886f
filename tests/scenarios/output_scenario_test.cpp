// Colour codes, the room writers and the logbook, with every feature hooked in.
#include <gtest/gtest.h>

#include "core/output.h"
#include "support/testserver.h"

namespace {

TEST(Output, ClonesRelayTheirRoomToTheirOwner) {
    TestServer t;
    auto a = t.login("anna");
    t.s.clones[1] = Clone{true, t.slotOf("Anna"), "Garden", 3};
    a->takePlain();
    writeRoom(t.s, "Garden", "rustle\r\n");
    EXPECT_EQ(a->takePlain(), "[ Garden ]: rustle\r\n");
    a->close();
    EXPECT_FALSE(t.s.clones[1].inUse);
}

} // namespace
