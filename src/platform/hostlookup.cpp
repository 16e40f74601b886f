/*
 * Turns addresses into names and names into addresses on up to four detached threads that take
 * jobs from one queue. nameOf() answers from the cache, joins a lookup already under way, or
 * queues a new one; run() does the work unlocked, then takes the mutex again to cache the name and
 * post it to the waiters. Forward lookups go through the same queue but are neither cached nor
 * shared. One mutex guards the state the looker and its threads share, and a null receiver tells
 * the threads to stop.
 */
#include "platform/hostlookup.h"

#include <QObject>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Lookups are rare (one per connection) but a name server may take seconds to
// answer, so a few run side by side.
constexpr int maxThreads = 4;
// Lookups waiting for a thread; past it an address goes unnamed at once, so
// that a flood of connections costs no memory and delays nobody's name.
constexpr std::size_t queueLimit = 256;
// Names (and the lack of one) are kept this long, for this many addresses.
constexpr auto cacheLifetime = std::chrono::minutes(10);
constexpr std::size_t cacheLimit = 1024;

// A filled done marks a forward lookup; run() and cancel() tell the two kinds apart by it.
struct Job {
    std::function<std::string()> work;
    std::function<void(std::string)> done; // a forward lookup's
    std::string address;                   // a reverse lookup's
};

std::string reverseLookup(const std::string& address) {
    sockaddr_storage storage{};
    const socklen_t length = socketAddress(address, 0, storage);
    if (length == 0) return "";
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a nameless address fail here; without it the call would succeed and give
    // the numeric text back as if it were a name.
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
    // Starting from the first result lets a host with only IPv6 addresses still get an answer; the
    // loop replaces it as soon as it meets an IPv4 one.
    const addrinfo* pick = found;
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
    // pick points into the list, so the text is taken before the list is freed.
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
    struct Waiter {
        std::uint64_t ticket;
        std::function<void(std::string)> done;
    };
    struct Cached {
        std::string name;
        std::chrono::steady_clock::time_point until;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    QObject* receiver = nullptr;
    int threads = 0;
    int idle = 0;
    Reverse reverse;
    Clock clock;
    // Reverse lookups queued or running, by address, with who waits for them.
    std::unordered_map<std::string, std::vector<Waiter>> waiting;
    std::unordered_map<std::uint64_t, std::string> addressOfTicket;
    std::unordered_map<std::string, Cached> cache;
    // Incremented before use, so the first ticket is 1 and 0 is free to mean that there is nothing
    // to cancel.
    std::uint64_t lastTicket = 0;

    // Call with the mutex held and the receiver set: the destructor clears the receiver under the
    // same mutex, so it cannot vanish in between. Queued delivery keeps done from running inside
    // nameOf() while the mutex is locked, so a callback may itself call the looker.
    void post(std::function<void(std::string)> done, std::string answer) {
        QMetaObject::invokeMethod(
            receiver, [done = std::move(done), answer = std::move(answer)] { done(answer); },
            Qt::QueuedConnection);
    }

    // A full cache first sheds its expired entries. If 1024 are still live it is emptied, and this
    // address becomes the only entry. An empty name is stored too, so a nameless address is not
    // asked about again for ten minutes.
    void remember(const std::string& address, const std::string& name) {
        const auto now = clock();
        if (cache.size() >= cacheLimit)
            std::erase_if(cache, [&](const auto& entry) { return entry.second.until <= now; });
        if (cache.size() >= cacheLimit) cache.clear();
        cache[address] = {name, now + cacheLifetime};
    }

    void answered(const std::string& address, const std::string& name) {
        remember(address, name);
        auto it = waiting.find(address);
        if (it == waiting.end()) return;
        for (Waiter& w : it->second) {
            addressOfTicket.erase(w.ticket);
            post(std::move(w.done), name);
        }
        waiting.erase(it);
    }

    // Holding self by value keeps the state alive after the looker has gone. The mutex is held
    // except while waiting and during the lookup itself, so a slow name server does not block
    // callers of nameOf() or cancel().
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
            // The looker may have been destroyed during the unlocked lookup; its answer is then
            // dropped, and the thread count is still lowered below.
            if (!self->receiver) break;
            if (job.done)
                self->post(std::move(job.done), std::move(answer));
            else
                self->answered(job.address, answer);
        }
        --self->threads;
    }

    // Called with the mutex held.
    void add(Job job) {
        jobs.push_back(std::move(job));
        // A thread is started only when none is idle and fewer than four exist. With all four busy
        // the notify reaches nobody, and the job stays queued until a thread comes back to the
        // loop.
        if (idle == 0 && threads < maxThreads) {
            ++threads;
            std::thread(run, shared_from_this()).detach();
        } else {
            wake.notify_one();
        }
    }
};

HostLookup::HostLookup(QObject* receiver, Reverse reverse, Clock clock)
    : shared(std::make_shared<Shared>()) {
    shared->receiver = receiver;
    shared->reverse = reverse ? std::move(reverse) : Reverse(reverseLookup);
    shared->clock =
        clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

// Idle threads wake, see the null receiver and leave; one in the middle of a lookup finishes it
// first. Nothing is joined, so destruction does not wait for a name server.
HostLookup::~HostLookup() {
    std::lock_guard lock(shared->mutex);
    shared->receiver = nullptr;
    shared->jobs.clear();
    shared->waiting.clear();
    shared->wake.notify_all();
}

std::uint64_t HostLookup::nameOf(const std::string& address,
                                 std::function<void(std::string)> done) {
    Shared& sh = *shared;
    std::lock_guard lock(sh.mutex);
    if (auto hit = sh.cache.find(address); hit != sh.cache.end()) {
        // A name stored at 12:00 is served until just before 12:10; from then on it is erased and
        // looked up afresh.
        if (sh.clock() < hit->second.until) {
            sh.post(std::move(done), hit->second.name);
            return 0;
        }
        sh.cache.erase(hit);
    }
    auto it = sh.waiting.find(address);
    if (it == sh.waiting.end()) {
        // The limit applies only to an address nobody is looking up yet; joining a lookup under
        // way adds no job. Forward lookups in the queue count towards it.
        if (sh.jobs.size() >= queueLimit) {
            sh.post(std::move(done), "");
            return 0;
        }
        it = sh.waiting.emplace(address, std::vector<Shared::Waiter>{}).first;
        // The job takes its own copies of the function and the address, since it runs without the
        // mutex and after this call has returned.
        sh.add({[reverse = sh.reverse, address] { return reverse(address); }, {}, address});
    }
    const std::uint64_t ticket = ++sh.lastTicket;
    it->second.push_back({ticket, std::move(done)});
    sh.addressOfTicket.emplace(ticket, address);
    return ticket;
}

void HostLookup::cancel(std::uint64_t ticket) {
    Shared& sh = *shared;
    std::lock_guard lock(sh.mutex);
    auto at = sh.addressOfTicket.find(ticket);
    // A ticket already answered, already cancelled or 0 is not in the table and is ignored.
    if (at == sh.addressOfTicket.end()) return;
    const std::string address = std::move(at->second);
    sh.addressOfTicket.erase(at);
    auto it = sh.waiting.find(address);
    if (it == sh.waiting.end()) return;
    std::erase_if(it->second, [&](const Shared::Waiter& w) { return w.ticket == ticket; });
    if (!it->second.empty()) return;
    // Still queued: it goes. Already running: its answer still fills the cache.
    auto queued = std::find_if(sh.jobs.begin(), sh.jobs.end(),
                               [&](const Job& job) { return !job.done && job.address == address; });
    // The waiting entry goes only together with its queued job. While the job is running the entry
    // stays, though empty, so that a new nameOf() for the address joins that lookup and does not
    // start a second one.
    if (queued != sh.jobs.end()) {
        sh.jobs.erase(queued);
        sh.waiting.erase(it);
    }
}

void HostLookup::addressOf(const std::string& host, std::function<void(std::string)> done) {
    std::lock_guard lock(shared->mutex);
    shared->add({[host] { return forwardLookup(host); }, std::move(done), {}});
}

// Both pointers view the same zeroed storage, and the text decides which layout is filled in. The
// returned length is that of the family's own structure, as the socket calls expect, not that of
// the whole storage.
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
