// The console's smaller windows: the patch window, the splash and the about box.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "console/patcher.h"
#include "console/window/mainwindow.h"
#include "console/window/patchwindow.h"
#include "console/window/qtext.h"
#include "core/server.h"

// The labels and the bar are made without a parent; adding them to the layout built on this window
// makes them its children.
PatchWindow::PatchWindow()
    : setupName(new QLabel), cop(new QLabel("Initializing")), percent(new QLabel("0%")),
      bar(new QProgressBar) {
    setObjectName("patcherForm");
    setWindowTitle("Fenmarrow Virodozud");
    // A script runs to its end; the window cannot be closed meanwhile.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setupName->setObjectName("setupName");
    cop->setObjectName("cop");
    percent->setObjectName("Label4");
    bar->setObjectName("Progress_Bar");
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setupName);
    layout->addWidget(cop);
    layout->addWidget(bar);
    layout->addWidget(percent);
    setMinimumWidth(360);
}

// Hides QDialog::show and calls it when the window is not up yet. A report equal to what is
// already shown is dropped while the window is visible, which spares the repaint.
void PatchWindow::show(const PatchProgress& progress) {
    const bool changed = setupName->text() != qs(progress.setupName) ||
                         cop->text() != qs(progress.step) || bar->value() != progress.percent;
    if (isVisible() && !changed) return;
    setupName->setText(qs(progress.setupName));
    cop->setText(qs(progress.step));
    bar->setValue(progress.percent);
    percent->setText(QString::number(progress.percent) + "%");
    if (!isVisible()) QDialog::show();
    // Painted at once: the script runs to its end before the loop turns again.
    repaint();
}

namespace {

// Closes when clicked or when it loses focus.
class Splash : public QWidget {
public:
    explicit Splash(bool onTop) {
        setObjectName("splash");
        // Qt::Widget is zero, so the second branch adds no flag.
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint |
                       (onTop ? Qt::WindowStaysOnTopHint : Qt::Widget));
        // The window frees itself on closing; nobody else may delete it.
        setAttribute(Qt::WA_DeleteOnClose);
        setStyleSheet("background: #101828; color: #e8e8e8;");
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(QString("<h1>Fenmarrow</h1><p>Version %1.%2.%3</p>")
                                    .arg(versionMajor)
                                    .arg(versionMinor)
                                    .arg(versionRevision));
        layout->addWidget(name);
        layout->addWidget(new QLabel("A talker: a chat server for telnet users.\n"
                                     "Free software; see the README for its licence.\n\n"
                                     "Click to continue."));
        resize(380, 200);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { close(); }
    void changeEvent(QEvent* event) override {
        // An activation change can arrive before the window has ever been active, and shownOnce
        // keeps that one from closing it. The deletion after close() waits for the event loop, so
        // the base class call below still has a live object.
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && shownOnce) close();
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) shownOnce = true;
        QWidget::changeEvent(event);
    }

private:
    bool shownOnce = false;
};

// The credits scroll upwards; the caption flashes; losing focus closes it.
class About : public QWidget {
public:
    About(bool onTop, const QString& caption) : caption(caption) {
        setObjectName("about");
        setWindowFlags(Qt::Dialog | (onTop ? Qt::WindowStaysOnTopHint : Qt::Widget));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(caption);
        // Fixed before the credits are placed, because their start and their wrap are reckoned
        // from height().
        setFixedSize(320, 180);
        credits = new QLabel("Fenmarrow\n\nA talker in the old tradition:\nrooms, ranks, mail,\n"
                             "netlinks and a console.\n\nWritten by its developers.\n\n"
                             "Thanks to everyone who talks.",
                             this);
        credits->setAlignment(Qt::AlignHCenter);
        // Starts just below the visible area, at y = 180, and so enters from the bottom edge. No
        // layout holds the label, since the timer moves it by hand.
        credits->setGeometry(0, height(), width(), credits->sizeHint().height());
        auto* scroll = new QTimer(this);
        connect(scroll, &QTimer::timeout, this, [this] {
            int y = credits->y() - 1;
            // Sent back once its lower edge has passed the top: a label 150 high is still moved at
            // y = -150 and returns to 180 instead of taking -151.
            if (y + credits->height() < 0) y = height();
            credits->move(0, y);
        });
        scroll->start(10);
        auto* flash = new QTimer(this);
        connect(flash, &QTimer::timeout, this, [this] {
            lit = !lit;
            // Reads the member through this, because the constructor's parameter of the same name
            // is gone when the timer fires. A single space is the dark half of the flash.
            setWindowTitle(lit ? this->caption : QString(" "));
        });
        flash->start(400);
    }

protected:
    void changeEvent(QEvent* event) override {
        // The same guard as in Splash: losing focus counts only after the window has had it.
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && shownOnce) close();
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) shownOnce = true;
        QWidget::changeEvent(event);
    }

private:
    QString caption;
    QLabel* credits;
    bool lit = true;
    bool shownOnce = false;
};

// Lets the small windows follow the main one: if it stays on top and they did not, it could cover
// them.
bool onTop(const QWidget* window) {
    return window->windowFlags() & Qt::WindowStaysOnTopHint;
}

} // namespace

void ConsoleWindow::showSplash() {
    auto* window = new Splash(onTop(this));
    // Kept for startupDone, which closes the splash if it is still up by then.
    splash = window;
    // Centre minus half the window gives its top left corner: on a 1920 by 1080 screen at the
    // origin, (959, 539) less (189, 99) puts the 380 by 200 splash at (770, 440).
    window->move(screen()->geometry().center() - window->rect().center());
    window->show();
    // Painted at once, not when the event loop next turns, as the startup steps may still be
    // running.
    window->repaint();
}

void ConsoleWindow::showAbout() {
    QString version = QString("%1.%2").arg(versionMajor).arg(versionMinor);
    // A revision of zero is left out: 2.1 with revision 0 reads "2.1", with revision 3 "2.1.3".
    if (versionRevision != 0) version += QString(".%1").arg(versionRevision);
    auto* window = new About(onTop(this), "About - Fenmarrow v" + version);
    window->show();
    // Asks for the focus, since the window closes on losing it only after having been active.
    window->activateWindow();
}
