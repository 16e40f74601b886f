// The talker's timers and the end of its event loop.
#pragma once

#include "platform/platform.h"

#include <functional>
#include <memory>

class QTimer;

class QtEventLoop : public EventLoop {
public:
    // onShutdownTick runs every second while the shutdown countdown runs;
    // onHeartbeat every minute once start() has been called.
    QtEventLoop(std::function<void()> onShutdownTick, std::function<void()> onHeartbeat,
                int heartbeatMs = 60000);
    ~QtEventLoop() override;

    void start();
    void setHeartbeatInterval(int ms);
    void setShutdownTimer(bool running) override;
    void runAfter(int ms, std::function<void()> callback) override;
    bool shutdownTimerRunning() const;
    // Stops both timers and ends the application's event loop with exit code 0.
    void quit(bool reboot) override;
    bool rebootRequested() const { return reboot; }

private:
    std::unique_ptr<QTimer> shutdownTimer;
    std::unique_ptr<QTimer> heartbeat;
    bool reboot = false;
};
