// The minute tick: idle warnings and removal, login timeouts, time on, with every feature hooked
// in.
#include <gtest/gtest.h>

#include "core/heartbeat.h"
#include "core/startup.h"
#include "core/text.h"
#include "support/testserver.h"

namespace {

// Drives the minute tick by hand, so idle time passes without waiting: ticks runs the heartbeat n
// times and the tests look at slots and output between runs. One lowers the user cap below the
// number online, the other leaves a visitor idle until the warning and the removal.
void ticks(TestServer& t, int n) {
    for (int i = 0; i < n; ++i) heartbeat(t.s);
}

TEST(Heartbeat, ALoweredCapNeverCutsOffUsersOnline) {
    TestServer t;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const char* name : {"anna", "bert", "carl", "dora", "emma"})
        clients.push_back(t.login(name));
    writeTextFile(t.path("fenmarrow.s"), "maxUsers = 3\r\n");
    loadSystem(t.s);
    ticks(t, 1);
    EXPECT_EQ(slotCount(t.s), 5);
    clients.back()->type(".who");
    EXPECT_TRUE(clients.back()->saw("Current users on"));
    auto late = t.connect();
    EXPECT_TRUE(late->closedByServer()) << "no room for a newcomer";
    clients[1]->close();
    clients.back()->close();
    ticks(t, 1);
    // Three users remain, but Dora still sits in slot 4, and the count cannot fall below a slot in
    // use.
    EXPECT_EQ(slotCount(t.s), 4) << "the highest slot in use";
}

TEST(Heartbeat, VisitorsTimeOutLikeLocalUsers) {
    TestServer t;
    auto c = t.login("gina");
    const int slot = t.slotOf("Gina");
    const int home = t.makeRemote(slot);
    // Sixteen idle ticks bring the warning; the seventeenth removes the visitor.
    ticks(t, 16);
    // The link's own keepalives share the connection with the visitor's output.
    const std::string warning = replaceAll(t.sockets.takeOutput(home), "KA\n", "");
    EXPECT_EQ(warning.rfind("MSG Gina\n\a", 0), 0u) << warning;
    EXPECT_NE(warning.find("Wake up before you are expunged"), std::string::npos) << warning;
    ticks(t, 1);
    EXPECT_EQ(t.slotOf("Gina"), 0);
}

} // namespace
