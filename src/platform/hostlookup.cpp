#include "platform/hostlookup.h"

#include <QObject>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// Lookups are rare (one per connection) but a name server may take seconds to
// answer, so a few run side by side.
constexpr int maxThreads = 4;

struct Job {
    std::function<std::string()> work;
    std::function<void(std::string)> done;
};

std::string reverseLookup(const std::string& address) {
    sockaddr_storage storage{};
    const socklen_t length = socketAddress(address, 0, storage);
    if (length == 0) return "";
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return "";
    return host;
}

std::string forwardLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
    const addrinfo* pick = found;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    std::string text = numericAddress(pick->ai_addr);
    freeaddrinfo(found);
    return text;
}

} // namespace

std::string numericAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        else
            inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

// Shared by the looker and its threads: the threads are never waited for (a
// lookup may hang for long), so they keep this alive and stop posting answers
// once the receiver is gone.
struct HostLookup::Shared : std::enable_shared_from_this<HostLookup::Shared> {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    QObject* receiver = nullptr;
    int threads = 0;
    int idle = 0;

    static void run(std::shared_ptr<Shared> self) {
        std::unique_lock lock(self->mutex);
        while (self->receiver) {
            if (self->jobs.empty()) {
                ++self->idle;
                self->wake.wait(lock);
                --self->idle;
                continue;
            }
            Job job = std::move(self->jobs.front());
            self->jobs.pop_front();
            lock.unlock();
            std::string answer = job.work();
            lock.lock();
            if (self->receiver)
                QMetaObject::invokeMethod(
                    self->receiver,
                    [done = std::move(job.done), answer = std::move(answer)] { done(answer); },
                    Qt::QueuedConnection);
        }
        --self->threads;
    }

    void add(Job job) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        if (idle == 0 && threads < maxThreads) {
            ++threads;
            std::thread(run, shared_from_this()).detach();
        } else {
            wake.notify_one();
        }
    }
};

HostLookup::HostLookup(QObject* receiver) : shared(std::make_shared<Shared>()) {
    shared->receiver = receiver;
}

HostLookup::~HostLookup() {
    std::lock_guard lock(shared->mutex);
    shared->receiver = nullptr;
    shared->jobs.clear();
    shared->wake.notify_all();
}

void HostLookup::nameOf(const std::string& address, std::function<void(std::string)> done) {
    shared->add({[address] { return reverseLookup(address); }, std::move(done)});
}

void HostLookup::addressOf(const std::string& host, std::function<void(std::string)> done) {
    shared->add({[host] { return forwardLookup(host); }, std::move(done)});
}

socklen_t socketAddress(const std::string& address, std::uint16_t port, sockaddr_storage& into) {
    into = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&into);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&into);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof *v4;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    return 0;
}
