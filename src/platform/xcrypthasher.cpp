#include "platform/xcrypthasher.h"

#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <crypt.h>
#include <cstring>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// libxcrypt's own convention for failure texts: never equal to the setting.
std::string failure(const std::string& setting) {
    return setting.rfind("*0", 0) == 0 ? "*1" : "*0";
}

std::string hashNow(const std::string& typed, const std::string& setting, int cost) {
    if (typed.size() < 2) return "";
    std::string salt = setting;
    if (salt.empty()) {
        char fresh[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn("$y$", static_cast<unsigned long>(cost), nullptr, 0, fresh,
                              sizeof fresh))
            return failure(setting);
        salt = fresh;
    }
    auto data = std::make_unique<crypt_data>();
    const char* out = crypt_rn(typed.c_str(), salt.c_str(), data.get(), sizeof *data);
    std::string result = out && out[0] != '*' ? std::string(out) : failure(setting);
    // The work area holds a copy of the typed password.
    explicit_bzero(data.get(), sizeof *data);
    return result;
}

// Hashing gives way to everything else: a burst of logons may keep every core
// hashing, and the chat of those already on must not wait behind it. Idle
// cores still hash at full speed.
void yieldToOtherWork() {
#ifdef __linux__
    thread_local bool done = false;
    if (done) return;
    done = true;
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
#endif
}

} // namespace

struct XcryptHasher::Workers {
    QThreadPool pool;
    // Lives on the owner's thread; finished hashes are handed back through it.
    // Declared last so that it goes first, dropping any undelivered results.
    QObject receiver;
};

XcryptHasher::XcryptHasher(int cost) : workers(std::make_unique<Workers>()) {
    // A burst of logons (after a reboot) is limited by hashing alone, so every
    // core may hash; the event loop keeps its own thread.
    workers->pool.setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));
    setCost(cost);
}

XcryptHasher::~XcryptHasher() {
    workers->pool.clear();
    workers->pool.waitForDone();
}

// yescrypt takes costs 1 to 11; an unset or nonsensical one means the default.
void XcryptHasher::setCost(int value) {
    cost = value < 1 ? 5 : std::min(value, 11);
}

std::string XcryptHasher::crypt(const std::string& typed, const std::string& setting) {
    return hashNow(typed, setting, cost);
}

void XcryptHasher::cryptAsync(const std::string& typed, const std::string& setting,
                              std::function<void(std::string)> done) {
    QObject* receiver = &workers->receiver;
    workers->pool.start([receiver, typed, setting, cost = cost, done = std::move(done)] {
        yieldToOtherWork();
        std::string result = hashNow(typed, setting, cost);
        QMetaObject::invokeMethod(
            receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
    });
}
