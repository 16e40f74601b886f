/*
 * Runs the real clock and event loop against the C library and a live Qt application. The clock
 * test compares broken-down times, while the loop test posts a handler, enters exec and checks the
 * state that quit leaves behind.
 */
#include "platform/qteventloop.h"
#include "platform/systemclock.h"
#include "support/qtapp.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

TEST(SystemClock, LocalSecondsReadAsUtcGiveTheLocalWallClock) {
    SystemClock clock;
    std::time_t before = 0;
    std::time_t after = 0;
    double seconds = 0;
    // Repeats until both time readings agree, so the clock was read within that same second.
    // Without this, a tick between the calls could make the fields differ.
    do {
        before = std::time(nullptr);
        seconds = clock.localSeconds();
        after = std::time(nullptr);
    } while (before != after);

    EXPECT_EQ(seconds, std::floor(seconds));
    const auto asUtc = static_cast<std::time_t>(seconds);
    std::tm shown{};
    gmtime_r(&asUtc, &shown);
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(shown.tm_year, local.tm_year);
    EXPECT_EQ(shown.tm_yday, local.tm_yday);
    EXPECT_EQ(shown.tm_hour, local.tm_hour);
    EXPECT_EQ(shown.tm_min, local.tm_min);
    EXPECT_EQ(shown.tm_sec, local.tm_sec);
}

TEST(QtEventLoop, QuitEndsTheLoopAfterTheCurrentHandlerAndRemembersReboot) {
    ensureQtApp();
    QtEventLoop loop([] {}, [] {});
    loop.start();
    loop.setShutdownTimer(true);
    EXPECT_TRUE(loop.shutdownTimerRunning());
    loop.setShutdownTimer(false);
    EXPECT_FALSE(loop.shutdownTimerRunning());
    // Left running, so the last check shows it stopped by the time exec has returned.
    loop.setShutdownTimer(true);

    bool handlerFinished = false;
    // The zero timeout fires once exec is running, so quit has a loop to end.
    QTimer::singleShot(0, [&] {
        loop.quit(true);
        handlerFinished = true;
    });
    // Only a guard: if quit failed, this ends the loop with another code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);

    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(handlerFinished);
    EXPECT_TRUE(loop.rebootRequested());
    EXPECT_FALSE(loop.shutdownTimerRunning());
}

} // namespace
