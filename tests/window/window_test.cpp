// The console window over a test talker: what it shows, and that each menu,
// pop-up and bar reaches the server function it stands for.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "console/grapher.h"
#include "console/patcher.h"
#include "console/window/graphwidget.h"
#include "console/window/hiddenwindow.h"
#include "console/window/mainwindow.h"
#include "console/window/viewerwidget.h"
#include "core/files.h"
#include "core/heartbeat.h"
#include "core/output.h"
#include "support/testserver.h"

namespace {

// Fixture that joins a TestServer to a real ConsoleWindow, with the window standing in for the
// server's own test console. A test drives one side, by a login, a log line, a click or a menu
// action, and then reads the outcome from the other. Widgets are reached by object name and tree
// entries by key, so these tests depend on both staying the same. Each test gets a fresh server
// and window.
class Window : public ::testing::Test {
protected:
    // The window is installed as the console before start(), so what the server reports while
    // starting reaches it; the first test reads "Testmarrow is ready" from the bar. The 60000 ms
    // heartbeat is long enough that tests call heartbeat() themselves, and the callback only
    // records a requested change.
    void SetUp() override {
        window = std::make_unique<ConsoleWindow>(
            t.s, WindowOptions{60000, [this](int ms) { heartbeatSet = ms; }});
        t.s.platform.console = window.get();
        ASSERT_TRUE(t.start());
    }
    // The server keeps a plain pointer to its console and outlives the window, so the pointer goes
    // back to the test console before the window is destroyed.
    void TearDown() override {
        t.s.platform.console = &t.console;
        window.reset();
    }

    // A gtest ASSERT cannot be used in a function that returns a value, so a missing action is
    // recorded as a failure with its name and null is returned.
    QAction* action(const char* name) {
        QAction* a = window->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // The iterator visits each parent before its children, so the list follows the tree from top
    // to bottom. The key kept under UserRole is compared rather than the displayed text: "USER
    // ACTIVITY" is the key of the entry shown as "User Activity".
    QStringList keys() const {
        QStringList out;
        for (QTreeWidgetItemIterator it(window->tree()); *it; ++it)
            out << (*it)->data(0, Qt::UserRole).toString();
        return out;
    }
    QString statusText() const {
        return window->findChild<QLabel*>("Event Notifcation Bar")->text();
    }
    // The row number is not checked here, so select an entry with at least r + 1 rows first.
    QString row(int r) const {
        return QString::fromStdString(window->viewer()->document().rows()[r].plain());
    }
    // The whole caption must match, so "ICQ" does not find "ICQ Message".
    QAction* popupItem(QMenu* menu, const QString& caption) {
        for (QAction* a : menu->actions())
            if (a->text() == caption) return a;
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    }

    // Declared before the window so that it is built first and destroyed last; the window is
    // constructed from t.s.
    TestServer t{"", false};
    std::unique_ptr<ConsoleWindow> window;
    // Stays 0 until the window asks for another heartbeat interval, in milliseconds.
    int heartbeatSet = 0;
};

TEST_F(Window, StartsOnTheUserActivityChartWithItsCaptionAndItemsEnabled) {
    EXPECT_EQ(window->windowTitle(), "Fenmarrow - 2000");
    EXPECT_TRUE(window->isVisible());
    // Only the first five keys are compared, in order, so entries further down can change without
    // breaking this check.
    EXPECT_EQ(keys().mid(0, 5), (QStringList{"GRAPHER", "USER ACTIVITY", "USER LOGINS",
                                             "HTTP CONNECTIONS", "HTTP REQUESTS"}));
    EXPECT_FALSE(keys().contains("NETLINKS"));
    EXPECT_EQ(window->tree()->currentItem()->text(0), "User Activity");
    // isVisibleTo() asks whether the chart would show inside the window, which tells the chosen
    // page apart from the others.
    EXPECT_TRUE(window->grapher()->isVisibleTo(window.get()));
    EXPECT_EQ(window->grapher()->label("graphing")->text(), "User Activity");
    // The label counts in seconds, so the fixture's 60000 ms reads as 60.
    EXPECT_EQ(window->grapher()->label("heartbeat")->text(), " 60");
    EXPECT_EQ(window->grapher()->label("timespan")->text(), "Chart covers the past 2 hours");
    EXPECT_TRUE(action("mnuReboot")->isEnabled());
    EXPECT_TRUE(action("mnuReloadRooms")->isEnabled());
    EXPECT_FALSE(action("mnuTools")->isEnabled());
    EXPECT_EQ(statusText(), "Testmarrow is ready");
    EXPECT_TRUE(window->lightOn());
}

TEST_F(Window, AUserAppearsInTheConnectionsListAndTheTreeAndHisPageShows) {
    auto bob = t.login("bob");
    ASSERT_EQ(window->connectionsList()->count(), 1);
    EXPECT_EQ(window->connectionsList()->item(0)->text(), "Bob");
    EXPECT_TRUE(keys().contains("UD BOB"));
    EXPECT_TRUE(keys().contains("UH BOB"));
    EXPECT_EQ(window->findChild<QLabel*>("Users Logged On")->text(), "1");

    window->selectEntry("UD BOB");
    EXPECT_FALSE(window->grapher()->isVisibleTo(window.get()));
    EXPECT_EQ(window->findChild<QLabel*>("Label1")->text(), "Bob's User Data");
    EXPECT_EQ(row(0), "Desc: is new here");
    EXPECT_EQ(row(1), "Rank: Newbie");

    window->selectEntry("UH BOB");
    EXPECT_EQ(row(0), "Account was initially created");
    EXPECT_NE(window->viewer()->document().rows()[0].tip.find(" @ "), std::string::npos);

    // The log line arrives while its page is open, so the document must grow by exactly one
    // without the entry being selected again.
    window->selectEntry("SYSLOG");
    const int before = window->viewer()->document().lineCount();
    logEvent(t.s, "one more line");
    EXPECT_EQ(window->viewer()->document().lineCount(), before + 1);
}

TEST_F(Window, PopUpsOfAConnectedUserCallTheStaffFunctions) {
    auto bob = t.login("bob");
    // The slot indexes the server's user array and is looked up by name, whereas the menu is
    // requested by Bob's row in the connections list, 0 as he is the only user.
    const int slot = t.slotOf("Bob");
    QMenu* menu = window->onlineMenu(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), "Pickle");
    EXPECT_FALSE(popupItem(menu, "ICQ")->isEnabled());
    popupItem(menu, "Promote")->trigger();
    EXPECT_EQ(t.s.users[slot].rank, 2);
    popupItem(window->onlineMenu(0), "Pickle")->trigger();
    EXPECT_TRUE(bob->saw("A server administrator has sent you a pickle"));

    // Right-clicking his tree entry opens the same pop-up.
    window->selectEntry("UD BOB");
    QTreeWidgetItem* entry = window->tree()->currentItem();
    QMenu* fromTree = window->treeMenu(entry);
    ASSERT_NE(fromTree, nullptr);
    // Kill ends the connection and empties the list, but his tree entry stays and remains current.
    // The next lookup relies on that to get the pop-up for an offline user.
    popupItem(fromTree, "Kill")->trigger();
    EXPECT_TRUE(bob->closedByServer());
    EXPECT_EQ(window->connectionsList()->count(), 0);

    // Offline now: the stored-user pop-up.
    QMenu* stored = window->treeMenu(window->tree()->currentItem());
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(popupItem(stored, "User Information")->isEnabled());
    EXPECT_FALSE(popupItem(stored, "ICQ Message")->isEnabled());
    popupItem(stored, "Erase Account")->trigger();
    EXPECT_FALSE(keys().contains("UD BOB"));
    EXPECT_EQ(window->findChild<QLabel*>("Label1")->text(), "User Data Viewer");
    // An entry without a pop-up gives null, not an empty menu.
    EXPECT_EQ(window->treeMenu(window->tree()->topLevelItem(1)), nullptr);
}

TEST_F(Window, MenuItemsCallTheServerFunctions) {
    auto bob = t.login("bob");
    action("mnuReloadRooms")->trigger();
    EXPECT_EQ(statusText(), "Rooms reloaded");
    action("mnuFullReload")->trigger();
    EXPECT_EQ(statusText(), "Testmarrow reloaded");
    // Logging is switched off and on again, checking the server's flag and the menu's tick
    // together, so the steps after it run with logging on.
    action("mnuLogging")->trigger();
    EXPECT_FALSE(t.s.logging);
    EXPECT_FALSE(action("mnuLogging")->isChecked());
    action("mnuLogging")->trigger();
    EXPECT_TRUE(t.s.logging);
    action("mnuClearLog")->trigger();
    EXPECT_EQ(statusText(), "System logbook erased");
    action("mnuScript")->trigger();
    // The fake shell records what would be started, so no program is launched and the script's
    // path can be read from the last argument.
    ASSERT_FALSE(t.fakes.shell.starts.empty());
    EXPECT_EQ(t.fakes.shell.starts.back().args.back(), t.path("fenmarrow.s"));
    // Shutdown comes last because it ends the session; the test loop merely counts the quit, so
    // the test program carries on.
    action("mnuShutdown")->trigger();
    EXPECT_TRUE(bob->saw("SYSTEM: Shutdown Initiated"));
    EXPECT_EQ(t.loop.quitCalls, 1);
}

TEST_F(Window, TheBroadcastBarReachesEveryone) {
    auto bob = t.login("bob");
    auto* button = window->findChild<QToolButton*>("BROADCAST");
    auto* bar = window->findChild<QLineEdit*>("bar");
    button->click();
    EXPECT_EQ(statusText(), "Enter a message to broadcast");
    bar->setText("tea time");
    // The signal is emitted directly, so sending does not depend on the bar having keyboard focus.
    emit bar->returnPressed();
    EXPECT_TRUE(bob->saw("BROADCAST FROM SERVER: tea time"));
    EXPECT_EQ(statusText(), "Broadcasting: \"tea time\"");
    EXPECT_FALSE(button->isChecked());
    // The first click opens the bar again and the second, with nothing sent, cancels it.
    button->click();
    button->click();
    EXPECT_EQ(statusText(), "Broadcast canceled");
}

TEST_F(Window, TalkerTextShowsAsUtf8AndOddBytesAsLatin1) {
    // The third case shows that the fallback works byte by byte, not on the whole string. E9 is
    // followed by a space, so it is no valid UTF-8 sequence and shows as é; C3 A9 is valid and
    // also shows as é; the last C3 has no byte after it and shows as Ã.
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"gr\xc3\xbc\xc3\x9ft", QString::fromUtf8("gr\xc3\xbc\xc3\x9ft")},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
         QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")},
        {"caf\xe9 \xc3\xa9t\xc3", QString::fromUtf8("caf\xc3\xa9 \xc3\xa9t\xc3\x83")},
    };
    for (const auto& k : cases) {
        logEvent(t.s, k.bytes);
        EXPECT_EQ(statusText(), k.shown) << k.bytes;
        auto* recent = window->findChild<QListWidget*>("Syslog");
        ASSERT_NE(recent, nullptr);
        EXPECT_EQ(recent->item(recent->count() - 1)->text(), k.shown) << k.bytes;
    }
    // The other direction: text typed in the window must reach the user as UTF-8 bytes.
    auto bob = t.login("bob");
    window->findChild<QToolButton*>("BROADCAST")->click();
    auto* bar = window->findChild<QLineEdit*>("bar");
    bar->setText(QString::fromUtf8("gr\xc3\xbc\xc3\x9ft"));
    emit bar->returnPressed();
    EXPECT_NE(bob->output().find("BROADCAST FROM SERVER: gr\xc3\xbc\xc3\x9ft"), std::string::npos);
}

TEST_F(Window, TheViewerScrollsByKeyAndTheChartFollowsTheHeartbeat) {
    // Thirty lines give the page something to scroll: Page Down brings the value to 12 and Up
    // takes one off, leaving 11.
    for (int i = 0; i < 30; ++i) logEvent(t.s, "line " + std::to_string(i));
    window->selectEntry("SYSLOG");
    ViewerWidget* viewer = window->viewer();
    QTest::keyClick(viewer, Qt::Key_PageDown);
    EXPECT_EQ(viewer->document().value(), 12);
    QTest::keyClick(viewer, Qt::Key_Up);
    EXPECT_EQ(viewer->document().value(), 11);

    window->selectEntry("USER LOGINS");
    auto bob = t.login("bob");
    // The heartbeat is run by hand after the login, and the chart then shows one login both as the
    // current figure and as the peak.
    heartbeat(t.s);
    EXPECT_EQ(window->grapher()->label("graphing")->text(), "User Logins");
    EXPECT_EQ(window->grapher()->label("actstat")->text(), "1");
    EXPECT_EQ(window->grapher()->label("peak")->text(), "1");

    // Typing this word sets the heartbeat to 250 ms. Were a key counted by both the viewer and the
    // window, the letters would arrive doubled and the word would not match. As 250 ms is under a
    // second, the label reads "< 1".
    QTest::keyClicks(viewer, "turbo"); // keys the viewer passes on to the window count once
    EXPECT_EQ(heartbeatSet, 250);
    EXPECT_EQ(window->grapher()->label("heartbeat")->text(), " < 1");
}

} // namespace

namespace {

TEST(WindowFlags, MinimizeAndSystrayStartTheWindowOutOfSight) {
    for (const char* flag : {"-minimize", "-systray"}) {
        TestServer t("", false);
        // The flags are set before the window is built and the server started, and each flag gets
        // its own server.
        t.s.arguments = {flag};
        ConsoleWindow window(t.s, {});
        t.s.platform.console = &window;
        ASSERT_TRUE(t.start());
        // Without a tray to hide in, the window is minimised rather than lost.
        EXPECT_TRUE(window.isMinimized() || !window.isVisible()) << flag;
        // Restored by hand, since there is no fixture here and the window is destroyed before the
        // server.
        t.s.platform.console = &t.console;
    }
}

TEST(WindowPlugins, MenuPluginsHaveItemsThatStartThem) {
    TestServer t("", false);
    // Written before start(), so the plugin is already there when the server comes up.
    writeTextFile(t.path("Plugins/alarm.DPD"),
                  "name = Alarm\r\nhooks = menu\r\npointer = alarm\r\n");
    ConsoleWindow window(t.s, {});
    t.s.platform.console = &window;
    ASSERT_TRUE(t.start());
    QMenu* plugins = nullptr;
    // The title includes the ampersand with which Qt marks the shortcut letter, so it belongs in
    // the comparison.
    for (QMenu* menu : window.findChildren<QMenu*>())
        if (menu->title() == "&Plugins") plugins = menu;
    ASSERT_NE(plugins, nullptr);
    QAction* alarm = nullptr;
    for (QAction* a : plugins->actions())
        if (a->text() == "Alarm") alarm = a;
    ASSERT_NE(alarm, nullptr);
    alarm->trigger();
    ASSERT_EQ(t.fakes.shell.starts.size(), 1u);
    // The plugin's pointer value, alarm, is resolved against the server's own folder.
    EXPECT_EQ(t.fakes.shell.starts[0].program, t.path("alarm"));
    t.s.platform.console = &t.console;
}

} // namespace

namespace {

TEST(HiddenWindowCorners, ItRunsClockwiseRoundTheMainWindow) {
    const QRect main(100, 50, 800, 600); // right 899, bottom 649
    const QSize size(120, 40);
    struct Step {
        QPoint from, to;
    };
    // The small window stays wholly inside the main one: its far left edge is 899 - 120 + 1 = 780
    // and its lowest top edge 649 - 40 + 1 = 610. The last step starts at no corner and stays
    // where it is.
    for (const Step& step :
         {Step{{100, 50}, {780, 50}}, Step{{780, 50}, {780, 610}}, Step{{780, 610}, {100, 610}},
          Step{{100, 610}, {100, 50}}, Step{{300, 300}, {300, 300}}})
        EXPECT_EQ(nextCorner(main, QRect(step.from, size)), step.to) << step.from.x();
}

} // namespace

namespace {

TEST(WindowPatches, ThePatchWindowShowsTheScriptsProgress) {
    TestServer t("", false);
    writeTextFile(t.path("ViroDozud/fix.AP"),
                  "[NAME Example Setup]\r\n[SET_MSG Copying files]\r\n[MAKE_DIR Extra]\r\n");
    ConsoleWindow window(t.s, {});
    t.s.platform.console = &window;
    ASSERT_TRUE(t.start());
    // The folder proves that the script really ran during startup, so the check for a hidden form
    // below is not met merely because nothing happened.
    EXPECT_TRUE(dirExists(t.path("Extra")));
    // Gone once the startup's patches have run.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "patcherForm" && w->isVisible());

    writeTextFile(t.path("more.AP"), "[NAME Second]\r\n[SET_MSG Halfway]\r\n! note\r\n");
    // Run outside startup, the form stays up afterwards, so its final name, message and percentage
    // can be read.
    ASSERT_TRUE(runPatchScript(t.s, "\\more.AP"));
    QWidget* patcher = nullptr;
    // The list covers the whole application, so the form must be visible as well as have the right
    // name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "patcherForm" && w->isVisible()) patcher = w;
    ASSERT_NE(patcher, nullptr);
    EXPECT_EQ(patcher->windowTitle(), "Fenmarrow Virodozud");
    EXPECT_EQ(patcher->findChild<QLabel*>("setupName")->text(), "Second");
    EXPECT_EQ(patcher->findChild<QLabel*>("cop")->text(), "Halfway");
    EXPECT_EQ(patcher->findChild<QLabel*>("Label4")->text(), "100%");
    t.s.platform.console = &t.console;
}

} // namespace

namespace {

TEST(WindowLinks, ALinkEntryOffersItsActionAndAVanishedLinkIsReported) {
    TestServer t("", false);
    writeTextFile(t.path("Netlinks/Alpha.S"), "site = 127.0.0.1\r\nnetport = 2001\r\n");
    ConsoleWindow window(t.s, {});
    t.s.platform.console = &window;
    ASSERT_TRUE(t.start());
    // Looks the entry up afresh each time, because a rebuilt tree leaves earlier item pointers
    // dangling.
    auto entryOf = [&window](const QString& key) -> QTreeWidgetItem* {
        for (QTreeWidgetItemIterator it(window.tree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == key) return *it;
        return nullptr;
    };
    ASSERT_NE(entryOf("NL ALPHA"), nullptr);
    QMenu* menu = window.treeMenu(entryOf("NL ALPHA"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), "Connect");
    menu->defaultAction()->trigger();
    EXPECT_EQ(netlinks(t.s)[0].state, linkConnecting);
    // The default action follows the link's state: once it is connecting, the same entry offers
    // Abort.
    EXPECT_EQ(window.treeMenu(entryOf("NL ALPHA"))->defaultAction()->text(), "Abort");

    // The link's name is gone: showing its page rebuilds the tree under the entry.
    netlinks(t.s)[0].name = "Beta";
    // The item passed in may be deleted by the rebuild during this very call, yet a usable menu
    // must come back. Its action still refers to the old name, so triggering it reports that the
    // link was not found.
    menu = window.treeMenu(entryOf("NL ALPHA"));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(entryOf("NL BETA"), nullptr);
    menu->defaultAction()->trigger();
    EXPECT_EQ(window.findChild<QLabel*>("Event Notifcation Bar")->text(),
              "That Netlink was not found");
    t.s.platform.console = &t.console;
}

} // namespace
