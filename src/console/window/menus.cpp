// The console window's menus, toolbar, pop-ups, broadcast bar and tray icon.
#include "console/window/mainwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "accounts/userfile.h"
#include "commands/figlet.h"
#include "console/actions.h"
#include "console/pages.h"
#include "console/plugins.h"
#include "console/window/qtext.h"
#include "console/window/viewerwidget.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

const char* const homepage = "https://fenmarrow.example/";
const char* const onlineHelp = "https://fenmarrow.example/help/";
const char* const pluginPage = "https://fenmarrow.example/plugins/";

// Parallel to reloadNames, and the index is also the position that reload() hands to reloadItem().
// Reordering or inserting an entry therefore changes what the menu item does; position 1, the
// figlet fonts, is tested by number in reload().
const char* const reloadCaptions[] = {
    "Reload Commands", "Reload Figlet Fonts", "Reload Login Screen", "Reload Netlinks",
    "Reload Rooms",    "Reload Settings",     "Reload Swears"};
const char* const reloadNames[] = {"mnuReloadCommands", "mnuReloadFiglets", "mnuReloadLogin",
                                   "mnuReloadNetlinks", "mnuReloadRooms",   "mnuReloadSettings",
                                   "mnuReloadSwears"};

// Adds an action to the menu but makes the owner its QObject parent, so the action lives as long
// as the owner and clearing the menu does not delete it. A bootLocked action starts disabled and
// carries a property of that name, by which it can be told from the others.
QAction* item(QObject* owner, QMenu* menu, const char* name, const QString& caption,
              bool bootLocked = false) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setParent(owner);
    if (bootLocked) {
        action->setProperty("bootLocked", true);
        action->setEnabled(false);
    }
    return action;
}

} // namespace

void ConsoleWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    QAction* logging = item(this, file, "mnuLogging", "&Logging");
    logging->setCheckable(true);
    logging->setChecked(true);
    connect(logging, &QAction::triggered, this, [this, logging] {
        // A checkable action has already flipped its own tick when triggered fires. Setting it
        // again from s.logging makes the tick follow the server's state; setChecked() does not
        // emit triggered, so this does not loop.
        toggleLogging(s);
        logging->setChecked(s.logging);
    });
    connect(item(this, file, "mnuClearLog", "&Clear Log"), &QAction::triggered, this,
            [this] { clearLog(s); });
    QAction* script = item(this, file, "mnuScript", "&Edit Configuration Script");
    script->setShortcut(QKeySequence("Ctrl+C"));
    connect(script, &QAction::triggered, this, [this] { editConfiguration(s); });
    QMenu* reboot = file->addMenu("&Reboot Server");
    // buildToolbar() finds this submenu by its object name to hang it on the Reload button, so the
    // name must stay the same in both places and buildMenus() has to run first.
    reboot->setObjectName("mnuRebootServer");
    connect(item(this, reboot, "mnuReboot", "Reboot Server", true), &QAction::triggered, this,
            [this] { rebootFromConsole(s); });
    connect(item(this, reboot, "mnuFullReload", "Full Reload", true), &QAction::triggered, this,
            [this] { reload(-1); });
    reboot->addSeparator();
    // The bound is the length of both caption arrays. The index is captured by value, because the
    // loop variable is gone by the time an item is chosen.
    for (int i = 0; i < 7; ++i)
        connect(item(this, reboot, reloadNames[i], reloadCaptions[i], true), &QAction::triggered,
                this, [this, i] { reload(i); });
    connect(item(this, file, "mnuShutdown", "&Shutdown Server"), &QAction::triggered, this,
            [this] { shutdownFromConsole(s); });
    QAction* convert = item(this, file, "mnuConvert", "&Userfile Conversions");
    convert->setEnabled(false);
    connect(convert, &QAction::triggered, this,
            [this] { startProgram(s, "Tools/Convert/convert.exe"); });
    file->addSeparator();
    // Goes through close() rather than ending the program directly, so closeEvent() sees this exit
    // like any other closing of the window.
    connect(item(this, file, "mnuExit", "&Exit"), &QAction::triggered, this, [this] { close(); });

    QMenu* other = menuBar()->addMenu("&Other");
    pluginsMenu = other->addMenu("&Plugins");
    figletMenu = other->addMenu("&Figlet Fonts");
    QAction* tools = item(this, other, "mnuTools", "&Fenmarrow Tools");
    tools->setEnabled(false);
    connect(tools, &QAction::triggered, this,
            [this] { startProgram(s, "Plugins/Tools/tools.exe"); });
    // Both builders begin by clearing their menu through the member pointer, so they can run only
    // after pluginsMenu and figletMenu have been set above.
    buildPluginsMenu();
    buildFigletMenu();

    QMenu* window = menuBar()->addMenu("&Window");
    QAction* refresh = item(this, window, "mnuRefresh", "&Refresh");
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    connect(refresh, &QAction::triggered, this, [this] { treeLoad(); });
    connect(item(this, window, "mnuTray", "&Minimize to System Tray"), &QAction::triggered, this,
            [this] { minimizeToTray(); });
    QAction* onTop = item(this, window, "mnuOnTop", "Always On &Top");
    onTop->setCheckable(true);
    connect(onTop, &QAction::toggled, this, [this](bool on) {
        // Changing a window flag makes Qt hide the window, so it has to be shown again. Before
        // started is set it is left alone, or ticking the item would bring the window up early.
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (started) show();
    });

    QMenu* help = menuBar()->addMenu("&Help");
    // Does nothing when the platform has no shell. The slots below capture this lambda by value,
    // since the local one ends with buildMenus().
    auto open = [this](const std::string& target) {
        if (s.platform.shell) s.platform.shell->start("xdg-open", {target}, s.dir);
    };
    connect(item(this, help, "mnuContents", "&Contents..."), &QAction::triggered, this,
            [this, open] { open(s.dir + "/Help"); });
    connect(item(this, help, "mnuHomepage", "Fenmarrow Homepage"), &QAction::triggered, this,
            [open] { open(homepage); });
    connect(item(this, help, "mnuOnlineHelp", "Fenmarrow Online Help"), &QAction::triggered, this,
            [open] { open(onlineHelp); });
    help->addSeparator();
    connect(item(this, help, "mnuLicense", "&License Info..."), &QAction::triggered, this,
            [this] { showSplash(); });
    connect(item(this, help, "mnuAbout", "&About Fenmarrow..."), &QAction::triggered, this,
            [this] { showAbout(); });

    // Only built here; minimizeToTray() attaches it to the icon when that is first created. The
    // default action does the same as a double click on the icon.
    trayMenu = new QMenu(this);
    QAction* openWindow = item(this, trayMenu, "mnuOpen", "Open Fenmarrow");
    connect(openWindow, &QAction::triggered, this, [this] { restoreFromTray(); });
    trayMenu->setDefaultAction(openWindow);
    connect(item(this, trayMenu, "mnuTrayShutdown", "Shutdown"), &QAction::triggered, this,
            [this] { shutdownFromConsole(s); });
}

void ConsoleWindow::buildToolbar() {
    QToolBar* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("Toolbar1");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    auto* rebootButton = new QToolButton;
    rebootButton->setObjectName("TOOLBAR REBOOT");
    rebootButton->setText("Reload");
    rebootButton->setToolTip("Full Reload");
    rebootButton->setPopupMode(QToolButton::MenuButtonPopup);
    // The arrow part of the button opens the same submenu as the File menu, while a click on the
    // button itself runs the full reload.
    rebootButton->setMenu(findChild<QMenu*>("mnuRebootServer"));
    // A widget placed on a toolbar is governed by the action that addWidget() returns, so the lock
    // is put on that action and not on the button.
    QAction* rebootAction = toolbar->addWidget(rebootButton);
    rebootAction->setProperty("bootLocked", true);
    rebootAction->setEnabled(false);
    connect(rebootButton, &QToolButton::clicked, this, [this] { reload(-1); });

    QAction* toolsAction = toolbar->addAction("Tools");
    toolsAction->setObjectName("FN TOOLS");
    toolsAction->setProperty("bootLocked", true);
    toolsAction->setEnabled(false);
    connect(toolsAction, &QAction::triggered, this, [this, toolsAction] {
        // A failed start turns the button off, so that the same failure is not offered again with
        // each click.
        if (!startProgram(s, "Plugins/Tools/Tools.exe")) toolsAction->setEnabled(false);
    });
    connect(toolbar->addAction("System Tray"), &QAction::triggered, this,
            [this] { minimizeToTray(); });
    // Names the action added just above by taking the last one of the toolbar, so nothing may be
    // added between the two statements.
    toolbar->actions().last()->setObjectName("SYSTEM TRAY");
    connect(toolbar->addAction("Script"), &QAction::triggered, this,
            [this] { editConfiguration(s); });
    toolbar->actions().last()->setObjectName("FN SCRIPT");

    broadcastButton = new QToolButton;
    broadcastButton->setObjectName("BROADCAST");
    broadcastButton->setText("Broadcast");
    broadcastButton->setCheckable(true);
    toolbar->addWidget(broadcastButton);
    connect(broadcastButton, &QToolButton::clicked, this, [this] { broadcastPressed(); });
    bar = new QLineEdit;
    bar->setObjectName("bar");
    bar->setMinimumWidth(320);
    QAction* barAction = toolbar->addWidget(bar);
    // The toolbar shows and hides the bar through this action; calling setVisible() on the bar
    // itself would not last. The action is kept on the bar as a property, stored as a QObject
    // pointer because that is the type broadcastPressed() and broadcastLeft() read back.
    barAction->setVisible(false);
    bar->setProperty("holder", QVariant::fromValue(static_cast<QObject*>(barAction)));
    connect(bar, &QLineEdit::returnPressed, this, [this] { broadcastEntered(); });
    // Qt emits editingFinished for Enter as well as for lost focus. The focus test lets only a bar
    // that has been left count as such, and Enter is handled by broadcastEntered().
    connect(bar, &QLineEdit::editingFinished, this, [this] {
        if (!bar->hasFocus()) broadcastLeft();
    });

    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    logo = new QLabel("<b>Fenmarrow</b>");
    logo->setObjectName("Picture1");
    // A label takes no focus by default. With click focus, the event filter installed next also
    // receives the keys typed after a click on the logo.
    logo->setFocusPolicy(Qt::ClickFocus);
    logo->installEventFilter(this);
    toolbar->addWidget(logo);
}

// A negative position means a full reload; any other is an index into reloadCaptions. The figlet
// menu is rebuilt after the reload, not before, because its items hold indexes into the font list
// and would otherwise point into the old one.
void ConsoleWindow::reload(int position) {
    if (position < 0)
        fullReload(s);
    else
        reloadItem(s, position);
    if (position < 0 || position == 1) buildFigletMenu();
}

void ConsoleWindow::buildFigletMenu() {
    figletMenu->clear();
    const FigletState& f = figletState(s);
    if (f.fonts.empty()) {
        figletMenu->addAction("(None)")->setEnabled(false);
        return;
    }
    // The group is exclusive, so choosing a font moves the tick without the menu being rebuilt.
    // The first tick comes from f.current.
    auto* group = new QActionGroup(figletMenu);
    for (int i = 0; i < static_cast<int>(f.fonts.size()); ++i) {
        QAction* font = figletMenu->addAction(qs(f.fonts[i]));
        font->setCheckable(true);
        font->setChecked(i == f.current);
        group->addAction(font);
        connect(font, &QAction::triggered, this, [this, i] { chooseFigletFromConsole(s, i); });
    }
}

void ConsoleWindow::buildPluginsMenu() {
    pluginsMenu->clear();
    // The doubled ampersand shows as one; a single one would mark a shortcut letter.
    connect(pluginsMenu->addAction("&Find && Download Plugins..."), &QAction::triggered, this,
            [this] {
                if (s.platform.shell) s.platform.shell->start("xdg-open", {pluginPage}, s.dir);
            });
    pluginsMenu->addSeparator();
    const PluginTable& table = pluginTable(s);
    if (table.menu.empty()) pluginsMenu->addAction("(None)")->setEnabled(false);
    // table.menu holds indexes into table.entries, and runPlugin() is given that index, not the
    // place in the menu.
    for (int entry : table.menu)
        connect(pluginsMenu->addAction(qs(table.entries[entry].name)), &QAction::triggered, this,
                [this, entry] { runPlugin(s, entry); });
}

// ---- Pop-ups ----

QMenu* ConsoleWindow::onlineMenu(int row) {
    // Slot 0 stands for no user here, so a row without one gives no menu, and the caller must
    // expect a null pointer.
    const int slot = slotOfRow(s, row);
    if (row < 0 || slot == 0) return nullptr;
    const OnlinePopup offer = onlinePopup(s, slot);
    const std::string name = s.users[slot].name;
    const std::uint64_t serial = s.users[slot].serial;
    // The slot may change hands before a choice is made.
    auto still = [this, slot, serial] {
        return slot <= slotCount(s) && s.users[slot].inUse && s.users[slot].serial == serial;
    };
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so a caller must not keep the pointer after that. If it
    // is never shown, the window frees it as its parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Wraps each choice in the still() test, so no entry can act on a later user of the slot. The
    // slot's lambda copies still and run, because it is called long after onlineMenu() has
    // returned.
    auto add = [&](const char* caption, bool enabled, auto run) {
        QAction* action = menu->addAction(caption);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [still, run] {
            if (still()) run();
        });
        return action;
    };
    // The name is a copy taken when the menu was built. The key is made of the prefix and the name
    // in capitals, and if the tree has no such entry selectEntry() returns false and nothing is
    // selected.
    add("Info", offer.info, [this, name] { selectEntry("UD " + qs(toUpper(name))); });
    add("Kill", offer.kill, [this, slot] { killFromConsole(s, slot); });
    menu->addSeparator();
    add("Promote", offer.promote, [this, name] { promoteFromConsole(s, name); });
    add("Demote", offer.demote, [this, name] { demoteFromConsole(s, name); });
    add("ICQ", offer.icq, [this, slot] { pageSlot(s, slot); });
    menu->setDefaultAction(add("Pickle", offer.pickle, [this, slot] { sendPickle(s, slot); }));
    return menu;
}

QMenu* ConsoleWindow::treeMenu(QTreeWidgetItem* entry) {
    // Showing the page may rebuild the tree (a link that is gone), so the
    // entry is read first and not touched again.
    const QString parentKey =
        entry->parent() ? entry->parent()->data(0, Qt::UserRole).toString() : QString();
    const std::string name = ss(entry->text(0));
    {
        // With the tree's signals blocked, the selection changes silently and the page is shown by
        // the one call to entryChosen() below. The block ends before that call, so a rebuild of
        // the tree runs with signals on again.
        const QSignalBlocker block(treeView);
        treeView->setCurrentItem(entry);
    }
    entryChosen(entry);
    // A top-level entry has no pop-up, but its page has been shown by now.
    if (parentKey.isEmpty()) return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (parentKey == "NETLINKS") {
        // Looked up only after the page was shown, since that may have removed the link; a
        // negative index then gives the plain Connect caption. The action keeps the name and not
        // the index, which may shift before the choice is made.
        const int index = netlinkIndex(s, name);
        QAction* first = menu->addAction(qs(index >= 0 ? linkActionCaption(s, index) : "Connect"));
        connect(first, &QAction::triggered, this, [this, name] {
            // Override cursors are stacked, so each set needs its own restore.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            linkAction(s, name);
            QApplication::restoreOverrideCursor();
        });
        connect(menu->addAction("Refresh"), &QAction::triggered, this, [this] { treeLoad(); });
        menu->setDefaultAction(first);
        return menu;
    }
    if (parentKey != "USER DATA" && parentKey != "USER HISTORIES") {
        delete menu;
        return nullptr;
    }
    // A user who is online gets the pop-up of the connections list instead, with that row
    // selected, so the choices act on the live slot and not on the stored account.
    if (const int slot = findUser(s, name); slot > 0) {
        delete menu;
        connectionRows->setCurrentRow(s.users[slot].listIndex);
        return onlineMenu(s.users[slot].listIndex);
    }
    // Slot 0 serves as scratch space for a stored account. It is emptied first so that nothing of
    // the account loaded before shows through, and its ICQ field decides below whether paging is
    // offered. The actions capture the name instead, because the next pop-up overwrites this slot.
    s.users[0] = UserSlot{};
    s.users[0].name = name;
    loadUser(s, 0, true);
    QAction* info = menu->addAction("User Information");
    info->setEnabled(parentKey == "USER DATA");
    connect(info, &QAction::triggered, this,
            [this, name] { selectEntry("UD " + qs(toUpper(name))); });
    connect(menu->addAction("Erase Account"), &QAction::triggered, this,
            [this, name] { eraseAccount(s, name); });
    QAction* icq = menu->addAction("ICQ Message");
    icq->setEnabled(canPage(s.users[0].icq));
    connect(icq, &QAction::triggered, this, [this, name] { pageStoredUser(s, name); });
    return menu;
}

// ---- Broadcast bar ----

void ConsoleWindow::broadcastPressed() {
    auto* holder = qobject_cast<QAction*>(bar->property("holder").value<QObject*>());
    // The tag holds the state of the bar: empty when closed, "Pressed" while open, "Closing" while
    // a message is being sent. The button's own check mark cannot serve for this, as a click flips
    // it before this method runs.
    if (broadcastTag.isEmpty()) {
        setStatus(s, "Enter a message to broadcast");
        holder->setVisible(true);
        bar->setFocus();
        broadcastButton->setChecked(true);
        broadcastTag = "Pressed";
    } else {
        bar->clear();
        // Hiding a bar that has the focus can set off editingFinished and so broadcastLeft(). That
        // call finds the holder already hidden and returns, so the cancellation is reported once.
        holder->setVisible(false);
        setStatus(s, "Broadcast canceled");
        broadcastButton->setChecked(false);
        broadcastTag.clear();
    }
}

void ConsoleWindow::broadcastEntered() {
    const std::string text = ss(bar->text());
    // Must be set before the focus moves to the viewer. That move can call broadcastLeft() through
    // editingFinished, which would report a sent message as canceled if the tag were still
    // "Pressed".
    broadcastTag = "Closing";
    broadcastFromConsole(s, text);
    bar->clear();
    broadcastButton->setChecked(false);
    viewerView->setFocus();
    // Closes the bar in case the change of focus did not; if it did, the holder is hidden and this
    // call returns at once.
    broadcastLeft();
}

void ConsoleWindow::broadcastLeft() {
    auto* holder = qobject_cast<QAction*>(bar->property("holder").value<QObject*>());
    // Makes repeated calls harmless, since one Enter can lead here by several ways: the change of
    // focus, the direct call and the editingFinished that follows.
    if (!holder->isVisible()) return;
    holder->setVisible(false);
    broadcastButton->setChecked(false);
    if (broadcastTag != "Closing") setStatus(s, "Broadcast canceled");
    broadcastTag.clear();
}

// ---- Tray ----

void ConsoleWindow::minimizeToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the window could not come back; it is minimised instead.
        showMinimized();
        return;
    }
    // The icon is created on the first use and then kept, only shown and hidden, so its signal is
    // connected once.
    if (!tray) {
        tray = new QSystemTrayIcon(
            windowIcon().isNull() ? QApplication::windowIcon() : windowIcon(), this);
        tray->setContextMenu(trayMenu);
        connect(tray, &QSystemTrayIcon::activated, this, [this](auto reason) {
            if (reason == QSystemTrayIcon::DoubleClick) restoreFromTray();
        });
    }
    // Set on each call, so a changed talker name is picked up. The limit counts bytes: the prefix
    // takes 12 of the 64, which leaves 52 for the name.
    tray->setToolTip(qs(("Fenmarrow - " + s.config.talker_name).substr(0, 64)));
    // The icon appears before the window goes, so the operator has a way back.
    tray->show();
    hide();
}

void ConsoleWindow::restoreFromTray() {
    showNormal();
    raise();
    activateWindow();
    // The icon exists only after a first minimizeToTray(), hence the test.
    if (tray) tray->hide();
}
