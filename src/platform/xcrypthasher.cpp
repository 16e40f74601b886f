#include "platform/xcrypthasher.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <unordered_map>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

struct XcryptHasher::Workers {
    struct Waiting {
        std::string typed;
        std::string setting;
        int cost;
        std::function<void(std::string)> done;
        std::chrono::steady_clock::time_point sent;
    };
    HashWorker worker;
    // A worker that keeps a hash past this (stopped, swapped out, hung) is
    // replaced; a hash takes some 40 ms.
    std::chrono::milliseconds deadline{15000};
    QTimer deadlines;
    std::unique_ptr<QSocketNotifier> answers;
    unsigned long long lastId = 0;
    std::unordered_map<unsigned long long, Waiting> waiting; // sent to the worker
    QThreadPool pool;
    // Lives on the owner's thread; finished hashes are handed back through it.
    // Declared last so that it goes first, dropping any undelivered results.
    QObject receiver;
};

XcryptHasher::XcryptHasher(int cost) : workers(std::make_unique<Workers>()) {
    // A burst of logons (after a reboot) is limited by hashing alone, so every
    // core may hash; the event loop keeps its own thread.
    workers->pool.setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));
    QObject::connect(&workers->deadlines, &QTimer::timeout, &workers->receiver,
                     [this] { checkDeadlines(); });
    setCost(cost);
}

void XcryptHasher::setDeadline(std::chrono::milliseconds deadline) {
    workers->deadline = deadline;
}

XcryptHasher::~XcryptHasher() {
    endWorker();
    workers->pool.clear();
    workers->pool.waitForDone();
}

// yescrypt takes costs 1 to 11; an unset or nonsensical one means the default.
void XcryptHasher::setCost(int value) {
    cost = value < 1 ? 5 : std::min(value, 11);
}

std::string XcryptHasher::crypt(const std::string& typed, const std::string& setting) {
    return yescryptHash(typed, setting, cost);
}

void XcryptHasher::cryptAsync(const std::string& typed, const std::string& setting,
                              std::function<void(std::string)> done) {
    Workers& w = *workers;
    if (w.worker.fd >= 0) {
        const unsigned long long id = ++w.lastId;
        const std::string request = hashRequest(id, cost, typed, setting);
        if (::send(w.worker.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
            static_cast<ssize_t>(request.size())) {
            w.waiting.emplace(id, Workers::Waiting{typed, setting, cost, std::move(done),
                                                   std::chrono::steady_clock::now()});
            if (!w.deadlines.isActive())
                w.deadlines.start(std::clamp<std::chrono::milliseconds>(
                    w.deadline / 4, std::chrono::milliseconds(1), std::chrono::seconds(1)));
            return;
        }
        // A full channel (a worker far behind) only sends this one elsewhere.
        if (errno != EAGAIN && errno != EWOULDBLOCK) workerLost();
    }
    hashHere(typed, setting, cost, std::move(done));
}

int XcryptHasher::parallelism() const {
    return workers->worker.fd >= 0 ? workers->worker.hashers : workers->pool.maxThreadCount();
}

void XcryptHasher::hashHere(const std::string& typed, const std::string& setting, int cost,
                            std::function<void(std::string)> done) {
    QObject* receiver = &workers->receiver;
    workers->pool.start([receiver, typed, setting, cost, done = std::move(done)] {
        hashAtIdlePriority();
        std::string result = yescryptHash(typed, setting, cost);
        QMetaObject::invokeMethod(
            receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
    });
}

void XcryptHasher::useWorker(HashWorker worker) {
    if (worker.fd < 0 || workers->worker.fd >= 0) return;
    workers->worker = worker;
    workers->answers = std::make_unique<QSocketNotifier>(worker.fd, QSocketNotifier::Read);
    QObject::connect(workers->answers.get(), &QSocketNotifier::activated, &workers->receiver,
                     [this] { answersArrived(); });
}

void XcryptHasher::answersArrived() {
    Workers& w = *workers;
    char buffer[4096];
    while (w.worker.fd >= 0) {
        const ssize_t got = ::recv(w.worker.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) return workerLost();
        unsigned long long id = 0;
        std::string result;
        if (!readHashAnswer(std::string(buffer, static_cast<std::size_t>(got)), id, result))
            continue;
        auto it = w.waiting.find(id);
        if (it == w.waiting.end()) continue;
        std::function<void(std::string)> done = std::move(it->second.done);
        w.waiting.erase(it);
        done(result);
    }
}

void XcryptHasher::endWorker() {
    Workers& w = *workers;
    if (w.worker.fd < 0) return;
    w.answers.reset();
    ::close(w.worker.fd);
    // Every hasher at once, not only as each learns that its leader went.
    ::kill(-w.worker.pid, SIGKILL);
    ::kill(w.worker.pid, SIGKILL);
    ::waitpid(w.worker.pid, nullptr, 0);
    w.worker = {};
}

void XcryptHasher::checkDeadlines() {
    Workers& w = *workers;
    if (w.waiting.empty()) {
        w.deadlines.stop();
        return;
    }
    const auto limit = std::chrono::steady_clock::now() - w.deadline;
    const bool late = std::any_of(w.waiting.begin(), w.waiting.end(),
                                  [&](const auto& entry) { return entry.second.sent < limit; });
    if (!late) return;
    const int hashers = w.worker.hashers;
    workerLost();
    // Later hashes go to a fresh worker of the same size; should it not
    // start, to the pool.
    useWorker(startHashWorker(hashers));
}

void XcryptHasher::workerLost() {
    Workers& w = *workers;
    if (w.worker.fd < 0) return;
    endWorker();
    w.deadlines.stop();
    for (auto& [id, job] : std::exchange(w.waiting, {}))
        hashHere(job.typed, job.setting, job.cost, std::move(job.done));
}
