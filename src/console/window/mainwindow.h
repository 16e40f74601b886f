// The operator's console window (mainForm): tree, viewer, chart, menus,
// toolbar, status bar, recent log, connections list, broadcast bar and tray
// icon. It keeps no talker logic: every action calls a function of
// console/actions.h, the staff commands' or the close-down's.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/consoleview.h"
#include "platform/headlessconsole.h"
#include "platform/platform.h"

class GraphWidget;
class PatchWindow;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class ViewerWidget;
struct Server;

class ConsoleWindow : public QMainWindow, public Console, public ConsoleView {
public:
    ConsoleWindow(Server& s, WindowOptions options);
    ~ConsoleWindow() override;

    // Console
    void logLine(const std::string& stampedLine) override;
    void recentLog(const std::vector<std::string>& lines) override;
    void status(const std::string& text) override;
    void userCount(int count) override;
    void linkCount(int count) override;
    void connections(const std::vector<std::string>& rows) override;
    void messageBox(const std::string& text, const std::string& title) override;
    void refreshTree(const std::string& hint) override;
    void title(const std::string& text) override;

    // ConsoleView
    void patchProgress(const PatchProgress& progress) override;
    void patchesDone(bool firstRun) override;
    void graphChanged() override;
    void treeReady() override;
    void startupDone() override;

    // What the tests look at and press.
    QTreeWidget* tree() const { return treeView; }
    QListWidget* connectionsList() const { return connectionRows; }
    ViewerWidget* viewer() const { return viewerView; }
    GraphWidget* grapher() const { return graphView; }
    bool lightOn() const { return light; }
    // The pop-up of a connections-list row or of a tree entry (which becomes
    // the selected one), built but not shown.
    QMenu* onlineMenu(int row);
    QMenu* treeMenu(QTreeWidgetItem* item);
    // Selects and shows the entry of that key; false when there is none.
    bool selectEntry(const QString& key);
    // Writes what the window shows (rows, tree, caption) and a picture of it.
    void snapshot(const QString& dir);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void buildMenus();
    void buildToolbar();
    void buildFigletMenu();
    void buildPluginsMenu();
    void buildConsoleTree();
    void treeLoad();
    void entryChosen(QTreeWidgetItem* item);
    void entryExpanded(QTreeWidgetItem* item);
    void showGrapher(bool shown);
    void reload(int position);
    void setLight(bool on);
    void minimizeToTray();
    void restoreFromTray();
    void broadcastPressed();
    void broadcastEntered();
    void broadcastLeft();
    void showSplash();
    void showAbout();
    void typed(const QString& text);
    void logoEvent(QEvent* event);
    QString selectedKey() const;

    Server& s;
    WindowOptions options;
    HeadlessConsole standardOutput;
    QTreeWidget* treeView = nullptr;
    ViewerWidget* viewerView = nullptr;
    GraphWidget* graphView = nullptr;
    QStackedWidget* pane = nullptr;
    QListWidget* syslogRows = nullptr;
    QListWidget* connectionRows = nullptr;
    QLabel* lightPanel = nullptr;
    QLabel* statusPanel = nullptr;
    QLabel* usersPanel = nullptr;
    QLabel* linksPanel = nullptr;
    QLabel* logo = nullptr;
    QLineEdit* bar = nullptr;
    QToolButton* broadcastButton = nullptr;
    QString broadcastTag;
    QMenu* figletMenu = nullptr;
    QMenu* pluginsMenu = nullptr;
    QMenu* trayMenu = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QTimer* lightTimer = nullptr;
    QPointer<QWidget> splash;
    std::unique_ptr<PatchWindow> patchWindow;
    QString typedKeys;
    bool light = false;
    bool logoKeys = false;
    const QEvent* lastKey = nullptr;
    bool started = false;
};
