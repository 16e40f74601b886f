#include "support/qtapp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char name[] = "fenmarrow_tests";
char* argv[] = {name, nullptr};
QCoreApplication* app = nullptr;

// The application must go before main returns, as in the real program: Qt's
// worker threads (host lookups) crash if it is left to static destruction.
class QtAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete app;
        app = nullptr;
    }
};

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace

void ensureQtApp() {
    if (!app) app = new QCoreApplication(argc, argv);
}

bool runUntil(const std::function<bool()>& done, int boundMs) {
    ensureQtApp();
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
