#include "platform/qteventloop.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
constexpr int shutdownTickMs = 1000;
} // namespace

QtEventLoop::QtEventLoop(std::function<void()> onShutdownTick, std::function<void()> onHeartbeat,
                         int heartbeatMs)
    : shutdownTimer(std::make_unique<QTimer>()), heartbeat(std::make_unique<QTimer>()) {
    shutdownTimer->setInterval(shutdownTickMs);
    heartbeat->setInterval(heartbeatMs);
    QObject::connect(shutdownTimer.get(), &QTimer::timeout, shutdownTimer.get(),
                     std::move(onShutdownTick));
    QObject::connect(heartbeat.get(), &QTimer::timeout, heartbeat.get(), std::move(onHeartbeat));
}

QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::start() {
    heartbeat->start();
}

void QtEventLoop::setHeartbeatInterval(int ms) {
    heartbeat->setInterval(ms);
}

// Tied to the heartbeat timer, so nothing still waiting runs once the loop is gone.
void QtEventLoop::runAfter(int ms, std::function<void()> callback) {
    QTimer::singleShot(ms, heartbeat.get(), std::move(callback));
}

void QtEventLoop::setShutdownTimer(bool running) {
    if (running)
        shutdownTimer->start();
    else
        shutdownTimer->stop();
}

bool QtEventLoop::shutdownTimerRunning() const {
    return shutdownTimer->isActive();
}

void QtEventLoop::quit(bool rebootAfter) {
    reboot = rebootAfter;
    shutdownTimer->stop();
    heartbeat->stop();
    // Queued, so that the handler that asked for the end runs to completion first.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
