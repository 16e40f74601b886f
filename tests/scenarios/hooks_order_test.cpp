// The steps of startup, the heartbeat and the close-down run in the talker's
// fixed order, with every feature hooked in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/heartbeat.h"
#include "core/shutdown.h"
#include "core/startup.h"
#include "support/testserver.h"

namespace {

// Wraps every step of a table so that running it notes its name.
template <class Table> void record(Table& table, std::vector<std::string>& ran) {
    // Replaces each step's function in place. The captures copy the name and the old function
    // before the assignment happens, so the wrapper calls the old one and not itself. The list is
    // captured by reference and has to exist for as long as steps may run.
    for (auto& steps : table)
        for (HookStep& step : steps)
            step.run = [&ran, name = step.name, run = step.run](Server& s) {
                // The name is noted before the step runs, so a step that fails is listed too.
                ran.push_back(name);
                return run(s);
            };
}

// One server goes through all three phases, each noted in its own list. The lists are compared
// whole, so a step that is added, dropped or moved fails the test until its name stands in the
// right place here.
TEST(HookOrder, StartupHeartbeatAndCloseDownRunInOrder) {
    TestServer t("", false);
    // The tables have to be filled before they are wrapped, and wrapped before the start: a step
    // added after record would run without being noted.
    addCoreHooks(t.s);
    std::vector<std::string> started, ticked, closed;
    record(t.s.hooks.startup, started);
    record(t.s.hooks.tick, ticked);
    record(t.s.hooks.closeDown, closed);

    // The heartbeat and the close-down below need a started server, so a failed start ends the
    // test here.
    ASSERT_TRUE(t.start());
    // The first-run install does not run: the fixture has its settings.
    EXPECT_EQ(started, (std::vector<std::string>{"ranks",
                                                 "command line",
                                                 "settings",
                                                 "pending patches",
                                                 "plugins",
                                                 "colours",
                                                 "activity graph",
                                                 "figlet fonts",
                                                 "rooms",
                                                 "netlinks",
                                                 "commands",
                                                 "command handlers",
                                                 "mail commands",
                                                 "mail sender commands",
                                                 "netlink commands",
                                                 "spooled mail",
                                                 "spooled net mail",
                                                 "console tree",
                                                 "login screen",
                                                 "swears",
                                                 "clone table",
                                                 "listeners",
                                                 "automatic links",
                                                 "console ready"}));

    heartbeat(t.s);
    EXPECT_EQ(ticked, (std::vector<std::string>{"trim slots", "activity graph", "users",
                                                "keepalives", "web chat keepalive", "mail delivery",
                                                "web requests", "user page"}));

    // This has to come last, since it ends the users and links that the tick works on.
    closeDown(t.s);
    EXPECT_EQ(closed,
              (std::vector<std::string>{"links", "web chat going away", "users", "mail spool"}));
}

// A step that returns false stops the startup. The refusal comes in the rooms phase, so the later
// step in the login screen phase must leave its flag unset, and the telnet listener, which is
// opened later still, must not be listening.
TEST(HookOrder, AFailingStartupStepEndsTheStartupThere) {
    TestServer t("", false);
    bool after = false;
    addStartupStep(t.s, startRooms, "refuses", [](Server&) { return false; });
    addStartupStep(t.s, startLoginScreen, "later", [&after](Server&) {
        after = true;
        return true;
    });
    EXPECT_FALSE(t.start());
    EXPECT_FALSE(after);
    EXPECT_FALSE(t.sockets.isListening(telnetListener));
}

} // namespace
