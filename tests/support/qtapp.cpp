#include "support/qtapp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

void ensureQtApp() {
    static int argc = 1;
    static char name[] = "fenmarrow_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool runUntil(const std::function<bool()> &done, int boundMs) {
    ensureQtApp();
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
