/*
 * Builds the operator's main window and keeps it in step with the server. It registers itself as
 * the console view, so the startup and tick steps reach it, and counts, log lines and messages
 * come in through the Console calls. What the tree has selected decides the right-hand pane:
 * entryChosen picks chart or viewer, and treeLoad fills it. The server's booting flag and the
 * window's own started flag hold back page loading and refreshes until startupDone. An event
 * filter on the application watches typed keys and the logo.
 */
#include "console/window/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QVBoxLayout>
#include <algorithm>

#include "console/actions.h"
#include "console/console.h"
#include "console/grapher.h"
#include "console/pages.h"
#include "console/window/graphwidget.h"
#include "console/window/hiddenwindow.h"
#include "console/window/patchwindow.h"
#include "console/window/qtext.h"
#include "console/window/viewerwidget.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"

namespace {

// Tree items carry their entry's key under this role; selection and page loading go by the key,
// not by the visible text.
constexpr int keyRole = Qt::UserRole;
constexpr int lightMs = 15000;

// A null item gives an empty key, so callers may pass the parent of a root without a test.
QString keyOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, keyRole).toString() : QString();
}

QPixmap lightPicture(bool on) {
    QPixmap picture(14, 14);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(on ? QColor(0x30, 0xE0, 0x30) : QColor(0x30, 0x50, 0x30));
    p.setPen(Qt::black);
    p.drawEllipse(1, 1, 12, 12);
    return picture;
}

// The window's and the tray's icon.
QIcon talkerIcon() {
    // Painted in code, so there is no picture file to find or to lose.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x20, 0x50, 0x90));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 1, 30, 30, 6, 6);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(picture.rect(), Qt::AlignCenter, "F");
    return QIcon(picture);
}

} // namespace

std::unique_ptr<Console> makeConsoleWindow(Server& s, WindowOptions options) {
    return std::make_unique<ConsoleWindow>(s, std::move(options));
}

ConsoleWindow::ConsoleWindow(Server& s, WindowOptions options)
    : s(s), options(std::move(options)), lightTimer(new QTimer(this)) {
    setObjectName("mainForm");
    setWindowTitle("Fenmarrow");
    setWindowIcon(talkerIcon());
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    resize(980, 660);
    // Comes first: it makes the status panel that the timer below clears and the widgets that the
    // Console calls write to.
    buildLayout();
    buildMenus();
    buildToolbar();
    // Single-shot, and started again by each status call, so light and text go out fifteen seconds
    // after the last event.
    lightTimer->setSingleShot(true);
    lightTimer->setInterval(lightMs);
    connect(lightTimer, &QTimer::timeout, this, [this] {
        setLight(false);
        statusPanel->clear();
    });
    // Installed on the application, not on one widget, so keys are seen whichever child has the
    // focus.
    qApp->installEventFilter(this);
    // Last, because from here on the startup and tick steps may call into the window and need its
    // widgets.
    setConsoleView(s, this);
}

ConsoleWindow::~ConsoleWindow() {
    // Filter and view are both taken back, so neither Qt nor a later step calls into a window that
    // is gone.
    qApp->removeEventFilter(this);
    setConsoleView(s, nullptr);
}

void ConsoleWindow::buildLayout() {
    treeView = new QTreeWidget;
    treeView->setObjectName("tree");
    treeView->setHeaderHidden(true);
    treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    treeView->setMinimumWidth(200);
    connect(treeView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Selections made while the server boots are ignored here; startupDone shows the chosen
        // entry itself.
        if (item && !s.booting) entryChosen(item);
    });
    connect(treeView, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { entryExpanded(item); });
    connect(treeView, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = treeView->itemAt(at);
        // A click below the last entry hits no item and opens no menu.
        if (!item) return;
        if (QMenu* menu = treeMenu(item)) menu->popup(treeView->viewport()->mapToGlobal(at));
    });

    viewerView = new ViewerWidget;
    graphView = new GraphWidget(graphState(s));
    pane = new QStackedWidget;
    pane->addWidget(viewerView);
    pane->addWidget(graphView);

    syslogRows = new QListWidget;
    syslogRows->setObjectName("Syslog");
    syslogRows->setSelectionMode(QAbstractItemView::NoSelection);
    syslogRows->setFocusPolicy(Qt::NoFocus);
    connectionRows = new QListWidget;
    connectionRows->setObjectName("connectionsList");
    connect(connectionRows, &QListWidget::itemPressed, this, [this](QListWidgetItem* item) {
        // itemPressed comes for every button, but the menu opens on the left one only. The row
        // number is all that onlineMenu learns about the line pressed.
        if (QApplication::mouseButtons() != Qt::LeftButton) return;
        if (QMenu* menu = onlineMenu(connectionRows->row(item))) menu->popup(QCursor::pos());
    });
    // Room for six lines of text and 8 pixels of frame: a font 16 pixels high gives 104.
    const int sixRows = syslogRows->fontMetrics().height() * 6 + 8;
    syslogRows->setFixedHeight(sixRows);
    connectionRows->setFixedHeight(sixRows);

    auto* top = new QSplitter;
    top->addWidget(treeView);
    top->addWidget(pane);
    top->setStretchFactor(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(syslogRows, 3);
    bottom->addWidget(connectionRows, 1);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(top, 1);
    layout->addLayout(bottom);
    setCentralWidget(central);

    lightPanel = new QLabel;
    lightPanel->setObjectName("Recent Activity Indicator");
    lightPanel->setPixmap(lightPicture(false));
    statusPanel = new QLabel;
    statusPanel->setObjectName("Event Notifcation Bar");
    usersPanel = new QLabel("0");
    usersPanel->setObjectName("Users Logged On");
    usersPanel->setToolTip("Users Logged On");
    linksPanel = new QLabel("0");
    linksPanel->setObjectName("Active Netlinks");
    linksPanel->setToolTip("Active Netlinks");
    statusBar()->addWidget(lightPanel);
    statusBar()->addWidget(statusPanel, 1);
    statusBar()->addPermanentWidget(usersPanel);
    statusBar()->addPermanentWidget(linksPanel);
}

// ---- Console ----

void ConsoleWindow::logLine(const std::string& stampedLine) {
    // Goes to standard output only; the list in the window is filled by recentLog.
    standardOutput.logLine(stampedLine);
}

void ConsoleWindow::recentLog(const std::vector<std::string>& lines) {
    // The list is replaced as a whole, so the caller passes all the lines that are to be seen.
    syslogRows->clear();
    for (const std::string& line : lines) syslogRows->addItem(qs(line));
}

void ConsoleWindow::status(const std::string& text) {
    statusPanel->setText(qs(text));
    setLight(true);
    // Starting a running timer sets it back to its full time, so events in quick succession keep
    // the light on.
    lightTimer->start();
}

void ConsoleWindow::setLight(bool on) {
    // An unchanged state returns early and spares painting a new picture on each event.
    if (on == light) return;
    light = on;
    lightPanel->setPixmap(lightPicture(on));
}

void ConsoleWindow::userCount(int count) {
    usersPanel->setText(QString::number(count));
}

void ConsoleWindow::linkCount(int count) {
    linksPanel->setText(QString::number(count));
}

void ConsoleWindow::connections(const std::vector<std::string>& rows) {
    // clear() drops the selection, so the row number is kept and set again if the new list is long
    // enough. It is the position that survives, not the connection.
    const int selected = connectionRows->currentRow();
    connectionRows->clear();
    for (const std::string& row : rows) connectionRows->addItem(qs(row));
    if (selected >= 0 && selected < connectionRows->count())
        connectionRows->setCurrentRow(selected);
}

// Never modal: a nested event loop would run socket events inside a handler.
void ConsoleWindow::messageBox(const std::string& text, const std::string& title) {
    standardOutput.messageBox(text, title);
    auto* box =
        new QMessageBox(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void ConsoleWindow::refreshTree(const std::string& hint) {
    if (s.booting || !started) return;
    // Read before the rebuild, which clears the tree and leaves its first root selected.
    const QString key = selectedKey();
    if (hint == "USER DATA" || hint == "TREE") {
        // An erased account's entry is gone: the accounts' root stands in.
        buildConsoleTree();
        // selectEntry also loads the page, so a successful call needs no treeLoad.
        if (!selectEntry(key)) selectEntry("USER DATA");
        return;
    }
    // A link's state changes with its traffic: only its shown page follows.
    const QString h = hint == "NETLINKS" ? QString("NL ") : qs(hint);
    // A hint that ends in a space is a prefix, any other must match in full: "NETLINKS" becomes
    // "NL " and fits a selected key such as "NL abc", whose page is then loaded again.
    if (key == h || (h.endsWith(' ') && key.startsWith(h))) treeLoad();
}

void ConsoleWindow::title(const std::string& text) {
    setWindowTitle(qs(text));
}

// ---- Startup ----

void ConsoleWindow::patchProgress(const PatchProgress& progress) {
    // Made on the first report, so a start without patches opens no patch window.
    if (!patchWindow) patchWindow = std::make_unique<PatchWindow>();
    patchWindow->show(progress);
}

// The splash waits for the settings, which may ask for none.
void ConsoleWindow::patchesDone(bool firstRun) {
    if (patchWindow) patchWindow->close();
    patchWindow.reset();
    if (!firstRun && !s.noSplash && !settingsOf<ConsoleSettings>(s).no_splashscreen &&
        !s.rebootStart)
        showSplash();
}

void ConsoleWindow::graphChanged() {
    GraphState& g = graphState(s);
    // A hidden chart is not kept up to date; treeLoad reloads it when a series is chosen.
    if (g.graphShown) graphView->reload(options.heartbeatMs);
    // With this variable set to a folder, each graph change after the startup also writes the
    // window's state there.
    if (const char* dir = std::getenv("FENMARROW_CONSOLE_SNAPSHOT"); dir && started)
        snapshot(QString::fromLocal8Bit(dir));
}

void ConsoleWindow::treeReady() {
    buildConsoleTree();
    treeView->expandItem(treeView->topLevelItem(0));
    // Counts on the chart's root being first and having a child. showGrapher and entryExpanded
    // rely on the same place in the tree.
    treeView->setCurrentItem(treeView->topLevelItem(0)->child(0));
}

void ConsoleWindow::startupDone() {
    // Set first, since refreshTree and the snapshots do nothing without it.
    started = true;
    for (QAction* action : findChildren<QAction*>())
        if (action->property("bootLocked").toBool()) action->setEnabled(true);
    const auto exists = [this](const char* relative) {
        return QFile::exists(QDir(qs(s.dir)).filePath(relative));
    };
    // Follows the loop above, which would otherwise enable these two again if they are locked
    // during boot. Here the program file decides.
    findChild<QAction*>("mnuTools")->setEnabled(exists("Plugins/tools/tools.exe"));
    findChild<QAction*>("mnuConvert")->setEnabled(exists("Plugins/convert/convert.exe"));
    logo->setToolTip(
        QString("Fenmarrow v%1.%2.%3").arg(versionMajor).arg(versionMinor).arg(versionRevision));
    buildFigletMenu();
    buildPluginsMenu();
    if (splash) splash->close();
    const QString key = selectedKey();
    if (key == "SERVER_INFO" || key == "SYSLOG") treeLoad();
    // The tree's own handler skips choices made during boot, so the entry picked in treeReady is
    // shown from here.
    entryChosen(treeView->currentItem());
    const auto has = [this](const char* flag) {
        return std::find(s.arguments.begin(), s.arguments.end(), flag) != s.arguments.end();
    };
    // A start after a reboot goes to the tray just as with the flag, and the tray wins when both
    // flags are given.
    if (has("-systray") || s.rebootStart)
        minimizeToTray();
    else if (has("-minimize"))
        showMinimized();
    else
        show();
    treeView->setFocus();
}

// ---- Tree ----

void ConsoleWindow::buildConsoleTree() {
    // Clearing and refilling would otherwise report selection changes and load pages from a
    // half-built tree.
    const QSignalBlocker block(treeView);
    treeView->clear();
    // The leading :: picks the free function that supplies the entries; without it the member
    // would be meant. Two levels are taken over, roots and their children.
    for (const TreeEntry& root : ::buildConsoleTree(s)) {
        auto* item = new QTreeWidgetItem(treeView, {qs(root.text)});
        item->setData(0, keyRole, qs(root.key));
        for (const TreeEntry& child : root.children)
            (new QTreeWidgetItem(item, {qs(child.text)}))->setData(0, keyRole, qs(child.key));
    }
    treeView->setCurrentItem(treeView->topLevelItem(0));
}

QString ConsoleWindow::selectedKey() const {
    return keyOf(treeView->currentItem());
}

bool ConsoleWindow::selectEntry(const QString& key) {
    for (QTreeWidgetItemIterator it(treeView); *it; ++it)
        if (keyOf(*it) == key) {
            // Expanded before the signals are blocked, so that entryExpanded still hears of it and
            // folds the other roots.
            if ((*it)->parent()) (*it)->parent()->setExpanded(true);
            const QSignalBlocker block(treeView);
            treeView->setCurrentItem(*it);
            // Called directly because the handler is blocked: the page loads exactly once, even if
            // the entry was already the current one.
            entryChosen(*it);
            return true;
        }
    return false;
}

void ConsoleWindow::entryChosen(QTreeWidgetItem* item) {
    if (!item) return;
    // A root has no parent and yields an empty key, so the chart's own root counts as a page for
    // the viewer.
    const bool graphChild = keyOf(item->parent()) == "GRAPHER";
    showGrapher(graphChild);
    treeLoad();
}

void ConsoleWindow::showGrapher(bool shown) {
    // The cast gives both branches one pointer type, which the conditional operator needs.
    pane->setCurrentWidget(shown ? static_cast<QWidget*>(graphView) : viewerView);
    if (shown) return;
    // Tells graphChanged to leave the chart alone while the viewer is in front.
    graphState(s).graphShown = false;
    QTreeWidgetItem* graphRoot = treeView->topLevelItem(0);
    // The chart's root folds when the selection leaves it, but stays as it is when it is itself
    // the selected entry.
    if (graphRoot && treeView->currentItem() != graphRoot && !s.booting) {
        const QSignalBlocker block(treeView);
        graphRoot->setExpanded(false);
    }
}

void ConsoleWindow::entryExpanded(QTreeWidgetItem* item) {
    // Only roots fold one another; an expanded child changes nothing.
    if (s.booting || item->parent()) return;
    const QSignalBlocker block(treeView);
    // Opening the chart's root folds the other roots except the system log's; opening any other
    // root folds the chart's.
    if (keyOf(item) == "GRAPHER") {
        for (int i = 1; i < treeView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* other = treeView->topLevelItem(i);
            if (keyOf(other) != "SYSLOG") other->setExpanded(false);
        }
    } else {
        treeView->topLevelItem(0)->setExpanded(false);
    }
}

void ConsoleWindow::treeLoad() {
    QTreeWidgetItem* item = treeView->currentItem();
    if (!item) return;
    const QString key = keyOf(item);
    if (keyOf(item->parent()) == "GRAPHER") {
        static const QStringList series = {"USER ACTIVITY", "USER LOGINS", "HTTP CONNECTIONS",
                                           "HTTP REQUESTS"};
        // The place in the list fixes the number: "USER ACTIVITY" gives 1, "HTTP REQUESTS" 4, and
        // a key not listed 0. Reordering the list would show the wrong series.
        loadGrapher(graphState(s), series.indexOf(key) + 1);
        pane->setCurrentWidget(graphView);
        graphView->reload(options.heartbeatMs);
        return;
    }
    if (key == "SERVER_INFO") {
        viewerView->showDocument("", "Loading...");
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    const auto page = pageOf(s, ss(key), ss(item->text(0)));
    // Override cursors stack, so this must undo exactly the one set above; key is a copy and still
    // gives the same answer.
    if (key == "SERVER_INFO") QApplication::restoreOverrideCursor();
    if (page) {
        viewerView->showDocument(page->title, page->text);
    } else if (key.startsWith("NL ")) {
        // A link's entry without a page is out of date, so the tree is built anew. That deletes
        // item, which must not be used afterwards.
        buildConsoleTree();
    }
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    if (tray) tray->hide();
    // When the server is already closing, the window just goes; otherwise closing it is the
    // operator's request to exit.
    if (!s.closing) exitFromConsole(s);
    event->accept();
}

// The operator's speed-up: "TURBO" typed anywhere in the window. A key the
// focused widget ignores travels on to its parents as the same event, which
// counts once; its release comes before the next key.
bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // The filter sees every object of the application, so the type is tested before the cast,
        // and keys typed in other windows are left out.
        if (event != lastKey && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == this)
            typed(static_cast<QKeyEvent*>(event)->text());
        lastKey = event;
    } else if (event->type() == QEvent::KeyRelease) {
        lastKey = nullptr;
    }
    if (watched == logo) logoEvent(event);
    // The keys are only watched, never swallowed: they still reach the widget they were meant for.
    return QMainWindow::eventFilter(watched, event);
}

// Shift, Ctrl and Alt held on the logo, then a double-click: the hidden window.
void ConsoleWindow::logoEvent(QEvent* event) {
    const auto all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Each key press on the logo sets the state anew from its modifiers, and any release clears
    // it, so all three must be down at the double-click.
    if (event->type() == QEvent::KeyPress)
        logoKeys = (static_cast<QKeyEvent*>(event)->modifiers() & all) == all;
    else if (event->type() == QEvent::KeyRelease)
        logoKeys = false;
    else if (event->type() == QEvent::MouseButtonDblClick && logoKeys) {
        // Used up by the double-click, so the next hidden window needs the keys pressed again.
        logoKeys = false;
        (new HiddenWindow(this, windowFlags() & Qt::WindowStaysOnTopHint))->show();
    }
}

void ConsoleWindow::typed(const QString& text) {
    // Keys that produce no text, such as the arrows or Shift alone, do not disturb the word.
    if (text.isEmpty()) return;
    typedKeys += text;
    if (typedKeys.size() > 6) typedKeys = typedKeys.right(5);
    if (typedKeys.compare("TURBO", Qt::CaseInsensitive) != 0) return;
    typedKeys.clear();
    // Kept in the options as well, because the chart's captions are worked out from this value;
    // the callback passes it on and may be empty.
    options.heartbeatMs = 250;
    if (options.setHeartbeat) options.setHeartbeat(250);
    if (graphState(s).graphShown) graphView->reload(options.heartbeatMs);
}

void ConsoleWindow::snapshot(const QString& dir) {
    QString report;
    QTextStream out(&report);
    out << "title: " << windowTitle() << "\n";
    out << "visible: " << (isVisible() ? "yes" : "no") << "\n";
    out << "platform: " << QGuiApplication::platformName() << "\n";
    for (int i = 0; i < connectionRows->count(); ++i)
        out << "connection: " << connectionRows->item(i)->text() << "\n";
    for (QTreeWidgetItemIterator it(treeView); *it; ++it) out << "tree: " << keyOf(*it) << "\n";
    // grab() renders the window itself instead of reading the screen, so it also works while the
    // window is hidden. The format is named because the ending .tmp does not tell it.
    grab().save(dir + "/console.png.tmp", "PNG");
    // QFile::rename does not replace an existing file, so the old one goes first. Writing under
    // another name keeps a reader from meeting a half-written picture.
    QFile::remove(dir + "/console.png");
    QFile::rename(dir + "/console.png.tmp", dir + "/console.png");
    QFile file(dir + "/console.txt.tmp");
    if (file.open(QIODevice::WriteOnly)) file.write(report.toUtf8());
    file.close();
    // The report is moved into place after the picture, so whoever waits for a new console.txt
    // finds the picture step already done.
    QFile::remove(dir + "/console.txt");
    QFile::rename(dir + "/console.txt.tmp", dir + "/console.txt");
}
