// The layer's life, one loop turn's dispatch, and what it tells of its connections.
#include "platform/epollstate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int eventsPerTurn = 512;
// How often, and for how long, a busy turn looks for more before its flush.
constexpr int busyTurnLooks = 4;
constexpr auto busyTurnLimit = std::chrono::milliseconds(2);

// A talker for thousands of users needs thousands of descriptors; the soft
// limit (often 1,024) is raised towards the hard one, as far as this.
constexpr rlim_t wantedDescriptors = 65536;
// The descriptor table is grown to this size at once. Grown later, with
// threads running, each doubling waits inside accept for the kernel's RCU
// grace period, which on a busy machine stalls the loop for hundreds of ms.
constexpr rlim_t reservedDescriptors = 32768;

void readyDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < wantedDescriptors && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min(limit.rlim_max, wantedDescriptors);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t size = std::min(limit.rlim_cur, reservedDescriptors);
    if (size < 2) return;
    const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (base < 0) return;
    const int high = fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(size - 1));
    if (high >= 0) ::close(high);
    ::close(base);
}

} // namespace

EpollSocketLayer::State::State(bool ring, int helpers)
    : ringSends(ring && uringAvailable()), fanOut(helpers) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    notifier = std::make_unique<QSocketNotifier>(epollFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &hub, [this] { turn(); });
    housekeeping.setInterval(500);
    QObject::connect(&housekeeping, &QTimer::timeout, &hub, [this] { keepHouse(); });
    heldLimit.setSingleShot(true);
    heldLimit.setInterval(heldWritesLimit);
    QObject::connect(&heldLimit, &QTimer::timeout, &hub, [this] { releaseHeld(); });
}

EpollSocketLayer::State::~State() {
    events = nullptr;
    notifier.reset();
    housekeeping.stop();
    heldLimit.stop();
    // Hand the kernel what is still queued (goodbyes at close-down) before
    // the sockets go.
    for (auto& [number, c] : conns) {
        if (c.fd < 0) continue;
        if (c.connected) {
            encryptQueued(c);
            sendQueued(c);
        }
        ::close(c.fd);
    }
    for (Listening& l : listeners) {
        for (Pending& p : l.pending) abortSocket(p.fd);
        if (l.fd >= 0) ::close(l.fd);
    }
    ::close(epollFd);
}

void EpollSocketLayer::State::abortSocket(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

EpollSocketLayer::State::Conn& EpollSocketLayer::State::open(int number) {
    Conn& c = conns[number];
    if (freeHandles.empty()) {
        c.handle = static_cast<std::uint32_t>(handles.size());
        handles.emplace_back();
    } else {
        c.handle = freeHandles.back();
        freeHandles.pop_back();
    }
    handles[c.handle].conn = &c;
    handles[c.handle].number = number;
    return c;
}

void EpollSocketLayer::State::forget(int number) {
    auto it = conns.find(number);
    if (it == conns.end()) return;
    HandleEntry& entry = handles[it->second.handle];
    entry.conn = nullptr;
    entry.number = 0;
    ++entry.generation;
    freeHandles.push_back(it->second.handle);
    conns.erase(it);
}

void EpollSocketLayer::State::watch(int fd, std::uint64_t key, std::uint32_t interest, int op) {
    epoll_event e{};
    e.events = interest;
    e.data.u64 = key;
    epoll_ctl(epollFd, op, fd, &e);
}

void EpollSocketLayer::State::updateInterest(int number, Conn& c) {
    if (c.fd < 0) return;
    std::uint32_t interest = 0;
    if (c.connecting || c.writeWatched) interest |= EPOLLOUT;
    if (!c.connecting && !c.readPaused) interest |= EPOLLIN;
    watch(c.fd, static_cast<std::uint64_t>(number), interest, EPOLL_CTL_MOD);
}

// One loop turn's worth of readiness. While a look finds something, the turn
// looks again before the flush, a few times at most: lines that arrived while
// the loop was busy then share the flush's sends. A look that finds nothing
// ends the turn, so an idle loop never holds a line back.
void EpollSocketLayer::State::turn() {
    std::array<epoll_event, eventsPerTurn> ready;
    const SteadyClock::time_point until = SteadyClock::now() + busyTurnLimit;
    for (int look = 0; look < busyTurnLooks; ++look) {
        const int n = epoll_wait(epollFd, ready.data(), eventsPerTurn, 0);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = ready[i].data.u64;
            if (key & listenerKey)
                acceptWaiting(static_cast<int>(key & ~listenerKey));
            else
                handle(static_cast<int>(key), ready[i].events);
        }
        if (n <= 0 || SteadyClock::now() >= until) break;
    }
}

void EpollSocketLayer::State::handle(int number, std::uint32_t ready) {
    Conn* c = find(number);
    if (!c || c->fd < 0) return;
    if (c->connecting) {
        if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) connectDone(number);
        return;
    }
    if (ready & EPOLLOUT) {
        encryptQueued(*c);
        sendQueued(*c);
        afterSend(number);
        c = find(number);
        if (!c || c->fd < 0) return;
    }
    if (ready & (EPOLLIN | EPOLLHUP | EPOLLERR)) readable(number);
}

EpollSocketLayer::EpollSocketLayer(Sends sends) {
    // Once for the process: the limit and the table are the process's.
    static const bool descriptorsReady = (readyDescriptors(), true);
    (void)descriptorsReady;
    s = std::make_unique<State>(sends == Sends::ring, FanOut::helpersForThisMachine());
}

EpollSocketLayer::~EpollSocketLayer() = default;

void EpollSocketLayer::setEvents(SocketEvents* events) {
    s->events = events;
}

std::string EpollSocketLayer::connectionError(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && !c->error.empty() ? c->error : "reason unknown";
}

bool EpollSocketLayer::isConnected(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && c->connected && c->fd >= 0 && !c->closing && !c->released;
}

std::string EpollSocketLayer::peerAddress(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && !c->released ? c->address : std::string();
}

std::string EpollSocketLayer::peerHostName(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && !c->released ? c->hostName : std::string();
}

std::string EpollSocketLayer::localAddress() const {
    ifaddrs* all = nullptr;
    std::string found = "127.0.0.1";
    if (getifaddrs(&all) != 0) return found;
    for (const ifaddrs* a = all; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const std::string text = numericAddress(a->ifa_addr);
        if (text.rfind("127.", 0) == 0) continue;
        found = text;
        break;
    }
    freeifaddrs(all);
    return found;
}

std::string EpollSocketLayer::localHostName() const {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string EpollSocketLayer::version() const {
    return "Linux epoll";
}
