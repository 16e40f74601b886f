// The operator's actions: each reaches the users and the logbook as the
// staff commands and the close-down do, with the console's own texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/userfile.h"
#include "console/actions.h"
#include "console/plugins.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "support/testserver.h"

namespace {

// Matches the whole text and looks through everything since the list was last cleared. A test
// expecting the same text twice has to clear it in between.
bool sawStatus(const FakeConsole& console, const std::string& text) {
    for (const std::string& status : console.statuses)
        if (status == text) return true;
    return false;
}

// Covers both kinds of connection. A logged-on user is told, the room sees it and the log gives
// the name; somebody still at the login has no name yet, so the log gives the address.
TEST(ConsoleActions, KillTellsTheUserAndTheRoomAndLogsIt) {
    TestServer t;
    auto amy = t.login("amy");
    auto bob = t.login("bob");
    auto stranger = t.connect("10.0.0.9");
    amy->takePlain();
    killFromConsole(t.s, t.slotOf("Bob"));
    EXPECT_TRUE(bob->saw("You have been removed by the server administrators."));
    EXPECT_TRUE(bob->closedByServer());
    EXPECT_TRUE(amy->saw("Bob has been removed by a server administrator"));
    EXPECT_TRUE(sawLog(t.console, "A server administrator has killed Bob"));

    // The stranger connected last and so has the last row. The row is turned into a slot, because
    // the popup and the kill both work on slots, and a usable slot is above 0.
    const int row = static_cast<int>(t.s.connectionsList.size()) - 1;
    const int waiting = slotOfRow(t.s, row);
    ASSERT_GT(waiting, 0);
    // A connection waiting at the login can be removed, but there is no user yet to send a pickle
    // to.
    EXPECT_FALSE(onlinePopup(t.s, waiting).pickle);
    EXPECT_TRUE(onlinePopup(t.s, waiting).kill);
    killFromConsole(t.s, waiting);
    EXPECT_TRUE(stranger->closedByServer());
    EXPECT_TRUE(sawLog(t.console, "An administrator removed a login [10.0.0.9]"));
}

TEST(ConsoleActions, PromoteAndDemoteRunTheStaffCommandsAsTheAdministrator) {
    TestServer t;
    auto bob = t.login("bob");
    const int slot = t.slotOf("Bob");
    // A new account has no ICQ number, so paging is the one thing not offered.
    OnlinePopup offer = onlinePopup(t.s, slot);
    EXPECT_TRUE(offer.promote && offer.demote && offer.info && offer.pickle);
    EXPECT_FALSE(offer.icq);
    const int rank = t.s.users[slot].rank;
    promoteFromConsole(t.s, "bob");
    EXPECT_EQ(t.s.users[slot].rank, rank + 1);
    EXPECT_TRUE(bob->saw("A server administrator"));
    demoteFromConsole(t.s, "bob");
    // The first demotion takes back the promotion and the second goes one below the starting rank,
    // which shows that each call moves a single step.
    demoteFromConsole(t.s, "bob");
    EXPECT_EQ(t.s.users[slot].rank, rank - 1);

    // Carl is not logged on, so his new rank, 2 raised to 3, can only be found in his file.
    t.makeAccount("carl", 2);
    promoteFromConsole(t.s, "carl");
    // Slot 0 serves as scratch space for a stored account. It is emptied and given the name first,
    // because loadUser() finds the file by the name in the slot.
    t.s.users[0] = UserSlot{};
    t.s.users[0].name = "carl";
    ASSERT_TRUE(loadUser(t.s, 0, true));
    EXPECT_EQ(t.s.users[0].rank, 3);
}

TEST(ConsoleActions, PickleAndPaging) {
    TestServer t;
    auto bob = t.login("bob");
    const int slot = t.slotOf("Bob");
    sendPickle(t.s, slot);
    EXPECT_TRUE(bob->saw("A server administrator has sent you a pickle"));
    EXPECT_TRUE(sawStatus(t.console, "Sending a pickle to Bob"));

    pageSlot(t.s, slot); // icq "Unset": nothing to page
    EXPECT_TRUE(t.fakes.pager.pages.empty());
    EXPECT_TRUE(sawStatus(t.console, "Can't send message. ICQ is not available."));

    // Stored in lower case on purpose: the status below still says "Bob".
    t.s.users[slot].name = "bob";
    t.s.users[slot].icq = "12345";
    EXPECT_TRUE(onlinePopup(t.s, slot).icq);
    // The same text is already in the list from the first attempt and would satisfy the next check
    // by itself.
    t.console.statuses.clear();
    pageSlot(t.s, slot);
    // With a number set, the page is handed to the pager even while it is unavailable, and the
    // status reports the failure.
    EXPECT_EQ(t.fakes.pager.pages, std::vector<std::string>{"12345"});
    EXPECT_TRUE(sawStatus(t.console, "Can't send message. ICQ is not available."));
    t.fakes.pager.isAvailable = true;
    pageSlot(t.s, slot);
    EXPECT_TRUE(sawStatus(t.console, "Sending an ICQ message to Bob"));

    t.makeAccount("carl", 2);
    t.s.users[0] = UserSlot{};
    t.s.users[0].name = "Carl";
    loadUser(t.s, 0, true);
    // The number is saved to Carl's file, and pageStoredUser() has to get it from there by name.
    t.s.users[0].icq = "777";
    saveUser(t.s, t.s.users[0]);
    pageStoredUser(t.s, "carl");
    EXPECT_EQ(t.fakes.pager.pages.back(), "777");
    EXPECT_TRUE(sawStatus(t.console, "Sending an ICQ message to Carl"));
    // Both "Unset" and "0" count as having no number.
    EXPECT_FALSE(canPage("Unset"));
    EXPECT_FALSE(canPage("0"));
}

TEST(ConsoleActions, ReloadItemsReportEachPieceAndTheFullReload) {
    TestServer t;
    // Appended to the rooms that exist, so that the Lobby, which the new room's exit names, is
    // still there.
    writeTextFile(t.path("Rooms/Rooms.S"), readTextFile(t.path("Rooms/Rooms.S")) +
                                               "[ROOM Attic]\r\n[Settings]\r\naccess = PUBLIC\r\n"
                                               "[Exits]\r\nLobby\r\n[END ROOM]\r\n");
    // findRoom() gives 0 for an unknown room, so a value above 0 after item 4 proves that the file
    // was read again.
    EXPECT_EQ(findRoom(t.s, "Attic"), 0);
    reloadItem(t.s, 4);
    EXPECT_GT(findRoom(t.s, "Attic"), 0);
    t.console.statuses.clear();
    fullReload(t.s);
    std::vector<std::string> reports;
    // Keeps the statuses that end in " reloaded", 9 characters, with something in front of it; the
    // others do not matter here.
    for (const std::string& status : t.console.statuses)
        if (status.size() > 9 && status.compare(status.size() - 9, 9, " reloaded") == 0)
            reports.push_back(status);
    // The comparison covers the order as well, so a piece that is missing, repeated or moved fails
    // the test.
    EXPECT_EQ(reports, (std::vector<std::string>{"Commands reloaded", "Figlet fonts reloaded",
                                                 "Login screen reloaded", "Netlinks reloaded",
                                                 "Rooms reloaded", "Settings reloaded",
                                                 "Swears reloaded", "Testmarrow reloaded"}));
    auto bob = t.login("bob");
    bob->type(".look");
    EXPECT_TRUE(bob->saw("Lobby")); // the reloaded command table still has its handlers
}

TEST(ConsoleActions, AFailedNetlinkReloadSaysNothing) {
    TestServer t;
    // The link takes its name from the file name: Alpha.S becomes "Alpha".
    writeTextFile(t.path("Netlinks/Alpha.S"), "site = 127.0.0.1\r\nnetport = 2001\r\n");
    reloadItem(t.s, 3);
    ASSERT_EQ(netlinks(t.s)[0].name, "Alpha");
    EXPECT_EQ(linkActionCaption(t.s, 0), "Connect");
    linkAction(t.s, "Alpha"); // Down: connecting starts
    EXPECT_EQ(netlinks(t.s)[0].state, linkConnecting);
    EXPECT_EQ(linkActionCaption(t.s, 0), "Abort");
    t.console.statuses.clear();
    // Alpha is connecting, which counts as active, so the reload is refused with a reason and must
    // not report success.
    reloadItem(t.s, 3);
    EXPECT_FALSE(sawStatus(t.console, "Netlinks reloaded"));
    EXPECT_TRUE(sawStatus(t.console, "There are active Netlinks, cannot reload"));
    linkAction(t.s, "Alpha"); // any other state: the link closes
    EXPECT_EQ(netlinks(t.s)[0].state, linkDown);
    linkAction(t.s, "Nowhere");
    EXPECT_TRUE(sawStatus(t.console, "That Netlink was not found"));
}

TEST(ConsoleActions, BroadcastLoggingAndTheLogbook) {
    TestServer t;
    auto bob = t.login("bob");
    // An empty text is not sent to the users, yet the status line still quotes it.
    broadcastFromConsole(t.s, "");
    EXPECT_FALSE(bob->saw("BROADCAST"));
    EXPECT_TRUE(sawStatus(t.console, "Broadcasting: \"\""));
    broadcastFromConsole(t.s, "tea is served");
    EXPECT_TRUE(bob->saw("BROADCAST FROM SERVER: tea is served"));
    // The broadcast rings the bell, so the raw output is searched for that character.
    EXPECT_NE(bob->output().find("\a"), std::string::npos);

    toggleLogging(t.s);
    EXPECT_FALSE(t.s.logging);
    logEvent(t.s, "not kept");
    toggleLogging(t.s);
    std::vector<std::string> kept;
    // Cuts off what stands before the first two spaces, since that part differs from run to run.
    for (const std::string& entry : t.s.logbook)
        if (!entry.empty()) kept.push_back(entry.substr(entry.find("  ") + 2));
    // Neither the line logged while the book was off nor the notice of switching it off is in it.
    // That notice did reach the console, as the next check shows.
    EXPECT_EQ(kept, std::vector<std::string>{"The system logbook is now ~FGenabled"});
    EXPECT_TRUE(sawLog(t.console, "The system logbook has been disabled"));

    t.console.treeHints.clear();
    clearLog(t.s);
    // The position goes back to 0 together with the entries, so that the next line starts the book
    // from the beginning.
    EXPECT_EQ(t.s.logbookPos, 0);
    for (const std::string& entry : t.s.logbook) EXPECT_EQ(entry, "");
    EXPECT_TRUE(sawStatus(t.console, "System logbook erased"));
    EXPECT_EQ(t.console.treeHints, std::vector<std::string>{"SYSLOG"});
}

// The console asks no question and runs no countdown: one call tells the users and asks the loop
// to quit. Each half has its own server because the first one ends there.
TEST(ConsoleActions, ShutdownAndRebootCloseDownAsTheCountdownDoes) {
    {
        TestServer t;
        auto bob = t.login("bob");
        shutdownFromConsole(t.s);
        EXPECT_TRUE(bob->saw("SYSTEM: Shutdown Initiated"));
        EXPECT_TRUE(bob->saw("PROGRAM TERMINATING"));
        EXPECT_EQ(t.loop.quitCalls, 1);
        EXPECT_FALSE(t.loop.rebootRequested);
    }
    {
        TestServer t;
        auto bob = t.login("bob");
        rebootFromConsole(t.s);
        EXPECT_TRUE(bob->saw("SYSTEM: Reboot Initiated"));
        EXPECT_TRUE(t.loop.rebootRequested);
        EXPECT_EQ(t.console.titles.back(), "Rebooting Fenmarrow");
    }
}

TEST(ConsoleActions, EraseRemovesAStoredAccountOnly) {
    TestServer t;
    t.makeAccount("carl", 2);
    auto bob = t.login("bob");
    // Bob is logged on, so his file has to survive. The hints are cleared afterwards so that the
    // first one seen comes from Carl's removal.
    eraseAccount(t.s, "bob");
    EXPECT_TRUE(fileExists(t.path("Users/bob.D")));
    t.console.treeHints.clear();
    eraseAccount(t.s, "carl");
    EXPECT_FALSE(fileExists(t.path("Users/carl.D")));
    EXPECT_EQ(t.console.treeHints.front(), "USER DATA");
}

TEST(Plugins, DescriptionsFillTheTableAndTheMenu) {
    TestServer t;
    // Shows what the reader accepts: a comment line after ";", spaces around "=" or none, a
    // trailing space that is trimmed, and hooks in capitals that are stored in lower case.
    writeTextFile(t.path("Plugins/a.DPD"), "; a plugin\r\nname = Alarm \r\nversion=1.2\r\n"
                                           "hooks = MENU\r\npointer = \\Plugins\\alarm\\alarm\r\n");
    writeTextFile(t.path("Plugins/b.DPD"), "name = Quiet\r\npointer = quiet\r\n");
    loadPlugins(t.s);
    const PluginTable& table = pluginTable(t.s);
    EXPECT_EQ(table.entries[0].name, "Alarm");
    EXPECT_EQ(table.entries[0].version, "1.2");
    EXPECT_EQ(table.entries[0].hooks, "menu");
    EXPECT_TRUE(table.entries[1].inUse);
    // Only a plugin with the menu hook is listed, by its index in the table. Quiet has no hooks
    // and is in the table alone.
    EXPECT_EQ(table.menu, std::vector<int>{0});

    runPlugin(t.s, 0);
    ASSERT_EQ(t.fakes.shell.starts.size(), 1u);
    // The backslashes of the description become path separators, and the path is taken from the
    // server's own folder.
    EXPECT_EQ(t.fakes.shell.starts[0].program, t.path("Plugins/alarm/alarm"));
    t.fakes.shell.succeeds = false;
    runPlugin(t.s, 0);
    EXPECT_TRUE(sawStatus(t.console, "There was an error running the plugin \"Alarm\""));

    // With a and b in entries 0 and 1, P0 takes entry 2 and P18 reaches entry 20. P19, P20 and P21
    // then overwrite it in turn, so the last name stays.
    for (int i = 0; i < 22; ++i)
        writeTextFile(t.path("Plugins/p" + std::string(1, char('a' + i)) + ".DPD"),
                      "name = P" + std::to_string(i) + "\r\n");
    loadPlugins(t.s); // 24 files in all: the last ones share entry 20
    EXPECT_EQ(pluginTable(t.s).entries[20].name, "P21");
}

} // namespace
