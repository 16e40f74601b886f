// Settings, the command line, the login screen and the listeners.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/reload.h"
#include "core/startup.h"
#include "core/text.h"
#include "support/testserver.h"

namespace {

// Each case sets the script and the arguments before the start, then checks the setting, the port
// actually opened and the log line.
TEST(Startup, ScriptPortWinsOverTheCommandLineAndSaysSo) {
    struct Case {
        const char* script;
        std::vector<std::string> args;
        int port;
        const char* logged; // the line that names the flag overridden, or nullptr
    };
    // An override is reported only when the two values differ: 4000 against 5000 is logged, 5000
    // against 5000 is not. The upper-case MAIN_PORT shows that keys ignore case, and the last case
    // that a clash over the HTTP port leaves -port 5000 in force.
    const Case cases[] = {
        {"MAIN_PORT = 4000\r\n",
         {"-port", "5000"},
         4000,
         "The command line's -port 5000 is overridden by main_port = 4000 in fenmarrow.s"},
        {"main_port = 5000\r\n", {"-port", "5000"}, 5000, nullptr},
        {"", {"-port", "5000"}, 5000, nullptr},
        {"", {"-port", "5000", "", "-systray"}, 5000, nullptr},
        {"main_port = 40000\r\n", {}, 40000, nullptr},
        {"http_port = 8080\r\n",
         {"-port", "5000", "-httpport", "9090"},
         5000,
         "The command line's -httpport 9090 is overridden by http_port = 8080 in fenmarrow.s"},
    };
    for (const Case& k : cases) {
        // Passing false leaves the server unstarted, so the settings file and arguments can still
        // be changed; start() then reads both.
        TestServer t("", false);
        writeTextFile(t.path("fenmarrow.s"), std::string("talker_name = T\r\n") + k.script);
        t.s.arguments = k.args;
        ASSERT_TRUE(t.start());
        EXPECT_EQ(t.s.config.main_port, k.port) << k.script;
        if (k.port != 0) EXPECT_EQ(t.sockets.listenerPort(telnetListener), k.port);
        if (k.logged)
            EXPECT_TRUE(sawLog(t.console, k.logged)) << k.script;
        else
            EXPECT_FALSE(sawLog(t.console, "is overridden by")) << k.script;
    }
}

TEST(Startup, UnknownFlagsAreReportedAndABadPortFlagStopsTheStart) {
    struct Case {
        std::vector<std::string> args;
        bool starts;
        const char* logged;
    };
    // An unknown flag is logged and the start goes on, while a missing or unusable port value
    // stops it. Port values run from 0 to 65535, so 99999 is refused just like "abc". The three
    // flags in the second case are known ones and must cause no complaint.
    const Case cases[] = {
        {{"-prot", "5000"}, true, "Unknown flag -prot; ignored"},
        {{"-headless", "-minimize", "-reboot"}, true, nullptr},
        {{"-port", "abc"}, false, "-port abc is not a port number (0 to 65535)"},
        {{"-port", "99999", "-netport", "7"},
         false,
         "-port 99999 is not a port number (0 to 65535)"},
        {{"-httpport"}, false, "-httpport needs a port number"},
    };
    for (const Case& k : cases) {
        TestServer t("", false);
        t.s.arguments = k.args;
        EXPECT_EQ(t.start(), k.starts) << k.args[0];
        if (k.logged) {
            EXPECT_TRUE(sawLog(t.console, k.logged)) << k.args[0];
            // A refused start must show its reason in a message box as well as in the log, with
            // the same text.
            if (!k.starts) EXPECT_TRUE(sawBox(t.console, k.logged)) << k.args[0];
        } else {
            EXPECT_FALSE(sawLog(t.console, "Unknown flag")) << k.args[0];
        }
    }
    // commandLineFault returns the message for an unusable port flag, or an empty string when
    // there is none. Hexadecimal such as 0x10 is not accepted, and an unknown flag like -bogus is
    // no fault here because it does not stop the start.
    EXPECT_EQ(commandLineFault({"-netport", "0x10"}), "-netport 0x10 is not a port number (0 to "
                                                      "65535)");
    EXPECT_EQ(commandLineFault({"-port", "2000", "-bogus"}), "");
}

// An unknown key costs only its own line: it is logged, and the maxUsers line after it still takes
// effect.
TEST(Startup, WithoutItsFeatureAFeaturesKeyIsUnknown) {
    TestServer t("web_chat = no\r\nmaxUsers = 9\r\n");
    EXPECT_TRUE(sawLog(t.console, "Unknown setting web_chat in fenmarrow.s; ignored"));
    EXPECT_EQ(t.s.config.maxUsers, 9) << "the core's keys after it are read";
}

TEST(Startup, MaxUsersCapsTheSlotTable) {
    // The second number is the slot count expected after four connections. A cap of 3 turns the
    // fourth away; 1 and 0 are too low to act as a cap, so all four get a slot.
    const std::pair<const char*, int> cases[] = {
        {"maxUsers = 3\r\n", 3},
        {"maxUsers = 1\r\n", 4}, // below 2 sets no cap
        {"maxUsers = 0\r\n", 4},
    };
    for (const auto& [script, slots] : cases) {
        TestServer t(script);
        std::vector<std::unique_ptr<TestClient>> clients;
        // Four is one more than the smallest working cap here, so clients[3] is the connection
        // that shows whether the cap held.
        for (int i = 0; i < 4; ++i) clients.push_back(t.connect());
        EXPECT_EQ(slotCount(t.s), slots) << script;
        EXPECT_EQ(clients[3]->closedByServer(), slots < 4) << script;
    }
}

TEST(Startup, BadRankNamesTakeTheHighestLevel) {
    // Member is a known rank and resolves to level 2, while "nobody" falls back to 5. Only the
    // timeout rank is bad in this script, so the gatecrash message must stay out of the log.
    TestServer t("gatecrash_level = Member\r\nmax_timeout_level = nobody\r\n");
    EXPECT_EQ(t.s.config.gatecrash_level, 2);
    EXPECT_EQ(t.s.config.timeout_level, 5);
    EXPECT_FALSE(sawLog(t.console, "Bad rank given for gatecrash level"));

    // The same unknown name given for gatecrash also falls back to 5, this time with the message.
    TestServer bad("gatecrash_level = nobody\r\n");
    EXPECT_EQ(bad.s.config.gatecrash_level, 5);
    EXPECT_TRUE(sawLog(bad.console, "Bad rank given for gatecrash level"));
}

TEST(Startup, RebootAndSystrayFlagsSkipTheSplash) {
    struct Case {
        std::vector<std::string> args;
        bool noSplash, reboot;
    };
    // -reboot sets both fields, since a reboot start skips the splash too; -systray sets noSplash
    // alone. Behind an empty word -systray has no effect at all.
    const Case cases[] = {
        {{"-reboot"}, true, true},
        {{"-systray"}, true, false},
        {{"-port", "5000", "", "-systray"}, false, false}, // reading stops at the empty word
        {{}, false, false},
    };
    for (const Case& k : cases) {
        TestServer t("", false);
        t.s.arguments = k.args;
        ASSERT_TRUE(t.start());
        EXPECT_EQ(t.s.noSplash, k.noSplash) << k.args.size();
        EXPECT_EQ(t.s.rebootStart, k.reboot) << k.args.size();
    }
}

TEST(Startup, ManyConnectionsGrowTheTablePastOneHundredFifty) {
    // The cap of 700 lies well above the 300 connections, so the count checked below depends on
    // the table growing and not on the cap.
    TestServer t("maxUsers = 700\r\n");
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 300; ++i) clients.push_back(t.connect("10.0." + std::to_string(i) + ".1"));
    EXPECT_EQ(slotCount(t.s), 300);
    EXPECT_FALSE(clients.back()->closedByServer());
    EXPECT_TRUE(clients.back()->saw("Enter your name: "));
}

TEST(Startup, ReloadMovesAListener) {
    TestServer t;
    // main_port is written with the value already in use and http_port with a new one. Only the
    // HTTP port may be announced as redirected, although the telnet listener is reopened as well.
    writeTextFile(t.path("fenmarrow.s"), "main_port = 2000\r\nhttp_port = 8080\r\n");
    loadSystem(t.s);
    EXPECT_TRUE(sawLog(t.console, "Redirecting HTTP port to 8080"));
    EXPECT_FALSE(sawLog(t.console, "Redirecting main port"));
    EXPECT_EQ(t.sockets.listenerPort(webListener), 8080);
    EXPECT_TRUE(t.sockets.isListening(telnetListener)) << "reopened on the same port";
    EXPECT_EQ(t.sockets.listenerPort(telnetListener), 2000);
    // A new connection that reaches the name prompt shows that the talker still takes callers
    // after the reload.
    auto c = t.connect();
    EXPECT_TRUE(c->saw("Enter your name: "));
}

TEST(Startup, MissingPiecesStopTheBoot) {
    {
        TestServer t("", false);
        std::filesystem::remove(t.path("fenmarrow.s"));
        EXPECT_FALSE(t.start());
        EXPECT_TRUE(sawLog(t.console, "Fenmarrow was unable to boot properly"));
    }
    {
        TestServer t("", false);
        // The file is removed by its real path, with a forward slash, but the message names it
        // with a backslash, so the two spellings differ on purpose of the check.
        std::filesystem::remove(t.path("Misc/Ranks.S"));
        EXPECT_FALSE(t.start());
        EXPECT_TRUE(sawBox(t.console, "Cannot find Misc\\Ranks.S"));
    }
}

TEST(Startup, AListenerThatCannotOpenIsReportedWithItsPortAndReason) {
    struct Case {
        std::uint16_t busy;
        bool starts;
        const char* box; // nullptr: no box, the talker runs without that listener
        const char* logged;
    };
    // A busy main or netlink port stops the start and shows a box. A busy HTTP port is only
    // logged, and the talker runs on without its web listener.
    const Case cases[] = {
        {2000, false,
         "The main socket is in use by another application or instance of Fenmarrow. "
         "Configure the sockets correctly using Fenmarrow Tools. "
         "(port 2000: Address already in use)",
         "Main socket could not listen on port 2000: Address already in use"},
        {2001, false,
         "The netlink socket is in use by another application or instance of Fenmarrow. "
         "Configure the sockets correctly using Fenmarrow Tools. "
         "(port 2001: Address already in use)",
         "Netlink socket could not listen on port 2001: Address already in use"},
        {2080, true, nullptr, "HTTP server could not listen on port 2080: Address already in use"},
    };
    for (const Case& k : cases) {
        TestServer t("", false);
        // The port has to be marked busy before start(), because that is when the listeners are
        // opened.
        t.sockets.setPortBusy(k.busy);
        EXPECT_EQ(t.start(), k.starts) << k.busy;
        EXPECT_TRUE(sawLog(t.console, k.logged)) << k.busy;
        if (k.box)
            EXPECT_TRUE(sawBox(t.console, k.box)) << k.busy;
        else
            EXPECT_TRUE(t.console.messageBoxes.empty()) << k.busy;
    }

    // A reload onto a busy port keeps the listener where it was, and says so.
    TestServer t;
    t.sockets.setPortBusy(9090);
    const std::string script = readTextFile(t.path("fenmarrow.s"));
    // Only http_port changes in the script. With the other settings untouched, the "nothing
    // changed" summary below can concern just this one failed move.
    writeTextFile(t.path("fenmarrow.s"),
                  replaceAll(script, "http_port = 2080", "http_port = 9090"));
    reloadSettings(t.s);
    EXPECT_TRUE(sawLog(t.console, "Redirecting HTTP port to 9090"));
    EXPECT_TRUE(sawLog(t.console, "HTTP server could not listen on port 9090: Address already in "
                                  "use; it stays on port 2080"));
    EXPECT_EQ(t.sockets.listenerPort(webListener), 2080);
    // The setting goes back to 2080 along with the listener, so the configuration matches the port
    // really open, and the reload counts as having changed nothing.
    EXPECT_EQ(t.s.config.http_port, 2080);
    EXPECT_TRUE(sawLog(t.console, "Settings reloaded: nothing changed"));
}

TEST(Startup, LoginScreenFallsBackToNoMotd) {
    TestServer t("", false);
    // Removed before start(), so the talker comes up without a login screen; this must not stop
    // it, unlike a missing ranks file.
    std::filesystem::remove(t.path("Misc/Login Screen.S"));
    ASSERT_TRUE(t.start());
    auto c = t.connect();
    // Compares the whole output, so the fallback text, its three line ends and the prompt must
    // come in this order with nothing between them.
    EXPECT_EQ(c->takePlain(), "There is no MOTD.\r\n\r\n\r\nEnter your name: ");
}

} // namespace
