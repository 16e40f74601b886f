#include "platform/epollsockets.h"

#include "platform/fanout.h"
#include "platform/hostlookup.h"
#include "platform/tls.h"
#include "platform/tlscontext.h"
#include "platform/uringsender.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A reverse lookup slower than this is given up; the address serves instead.
constexpr auto lookupLimit = std::chrono::seconds(5);
// A closing connection whose peer stops reading is dropped after this long.
constexpr auto lingerLimit = std::chrono::seconds(60);
// Once everything is sent, how long a closing connection waits for the peer's
// own close before it is cut.
constexpr auto closeWaitLimit = std::chrono::seconds(5);
// A TLS handshake that has not finished by then fails.
constexpr auto handshakeLimit = std::chrono::seconds(10);
// Unsent output a connection may hold before it is dropped.
constexpr std::size_t queueLimitBytes = 8 * 1024 * 1024;
// Input the server has not read yet, past which reading pauses.
constexpr std::size_t unreadLimitBytes = 1024 * 1024;
// What one connection may read in one loop turn, so that a fast sender cannot
// starve the others.
constexpr std::size_t readPerTurnBytes = 64 * 1024;
// Accepted connections the server has not taken yet.
constexpr std::size_t pendingLimit = 64;
constexpr int eventsPerTurn = 512;
// Sent output buffers are kept for reuse up to this much in all, each at most
// spareBufferMax: a line to a busy room would otherwise free thousands of
// them and fault them in again for the next line.
constexpr std::size_t spareLimitBytes = 1 << 20;
constexpr std::size_t spareBufferMax = 16 * 1024;
// A flush through the rings is cut into about this many pieces per sending
// thread (the threads take pieces a few at a time), each of at least
// sendsPerPieceMin connections, so that a small flush stays on one thread.
constexpr std::size_t piecesPerThread = 8;
constexpr std::size_t sendsPerPieceMin = 16;
// Listener keys in the epoll data have this bit set; connection keys are numbers.
constexpr std::uint64_t listenerKey = 1ull << 62;

bool validListener(int listener) {
    return listener >= telnetListener && listener < listenerCount;
}

void setNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes with a reset, as an abort does: nothing queued is sent.
void abortSocket(int fd) {
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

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

struct Pending {
    int fd;
    std::string address;
};

} // namespace

struct EpollSocketLayer::State {
    struct Conn {
        int fd = -1;
        std::string in;  // arrived, not read by the server yet
        std::string out; // queued; the kernel has had everything before outSent
        std::size_t outSent = 0;
        std::string address;
        std::string hostName;
        SteadyClock::time_point lingerUntil;
        std::uint16_t port = 0; // of an outgoing connection, until it starts
        bool connecting = false;
        bool connected = false;
        bool closing = false;  // close() was called: sending what is queued, then closing
        bool released = false; // the server has forgotten it; it lives on while lingering
        bool finished = false; // the peer-closed event has gone out
        bool lookupRunning = false;
        std::uint64_t lookupTicket = 0;
        bool dirty = false;              // waits in the flush list
        bool writeWatched = false;       // epoll reports room in the kernel
        bool readPaused = false;         // too much unread input
        bool shutDown = false;           // everything sent, waiting for the peer to close
        std::string error;               // why it failed, once it has
        std::unique_ptr<TlsSession> tls; // encrypts what is written, decrypts what arrives
    };

    struct Listening {
        int fd = -1;
        std::uint16_t port = 0;
        bool watched = false;
        bool tls = false;
        std::deque<Pending> pending;
        std::string error; // why the last listen() failed
    };

    // Receives the notifier's signal and every queued call; declared first so
    // that it goes last, taking undelivered calls with it.
    QObject hub;
    SocketEvents* events = nullptr;
    int epollFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer housekeeping; // lookup limits and lingering closes
    HostLookup lookup{&hub};
    std::array<Listening, listenerCount> listeners;
    std::unordered_map<int, Conn> conns;
    int lastConn = 0;
    std::vector<int> dirtyConns;
    bool flushPosted = false;
    const bool ringSends;
    FanOut fanOut;
    std::vector<SendJob> jobs;
    std::vector<std::string> spare;
    std::size_t spareBytes = 0;
    std::deque<std::pair<SteadyClock::time_point, int>> lookupDeadlines;
    std::vector<int> lingering;
    TlsContext tlsContext;
    std::chrono::milliseconds tlsLimit = handshakeLimit;
    std::deque<std::pair<SteadyClock::time_point, int>> handshakeDeadlines;

    explicit State(bool ring, int helpers) : ringSends(ring && uringAvailable()), fanOut(helpers) {
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        notifier = std::make_unique<QSocketNotifier>(epollFd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &hub, [this] { turn(); });
        housekeeping.setInterval(500);
        QObject::connect(&housekeeping, &QTimer::timeout, &hub, [this] { keepHouse(); });
    }

    ~State() {
        events = nullptr;
        notifier.reset();
        housekeeping.stop();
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

    Conn* find(int conn) {
        auto it = conns.find(conn);
        return it == conns.end() ? nullptr : &it->second;
    }

    // The connection when an event for it may still be delivered.
    Conn* target(int conn) {
        Conn* c = find(conn);
        return c && events && !c->released && !c->closing && !c->finished ? c : nullptr;
    }

    template <typename F> void later(F f) {
        QMetaObject::invokeMethod(&hub, std::move(f), Qt::QueuedConnection);
    }

    void watch(int fd, std::uint64_t key, std::uint32_t interest, int op) {
        epoll_event e{};
        e.events = interest;
        e.data.u64 = key;
        epoll_ctl(epollFd, op, fd, &e);
    }

    void updateInterest(int number, Conn& c) {
        if (c.fd < 0) return;
        std::uint32_t interest = 0;
        if (c.connecting || c.writeWatched) interest |= EPOLLOUT;
        if (!c.connecting && !c.readPaused) interest |= EPOLLIN;
        watch(c.fd, static_cast<std::uint64_t>(number), interest, EPOLL_CTL_MOD);
    }

    // One loop turn's worth of readiness.
    void turn() {
        std::array<epoll_event, eventsPerTurn> ready;
        const int n = epoll_wait(epollFd, ready.data(), eventsPerTurn, 0);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = ready[i].data.u64;
            if (key & listenerKey)
                acceptWaiting(static_cast<int>(key & ~listenerKey));
            else
                handle(static_cast<int>(key), ready[i].events);
        }
    }

    void handle(int number, std::uint32_t ready) {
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

    void connectDone(int number) {
        Conn& c = *find(number);
        const int error = socketError(c.fd);
        if (error != 0) {
            c.error = std::strerror(error);
            return gone(number, true);
        }
        c.connecting = false;
        c.connected = true;
        setNoDelay(c.fd);
        updateInterest(number, c);
        if (target(number)) events->onConnected(number);
    }

    void readable(int number) {
        Conn* c = find(number);
        if (c->in.size() >= unreadLimitBytes) {
            c->readPaused = true;
            updateInterest(number, *c);
            return;
        }
        const bool discard = c->closing || c->released;
        bool ended = false;
        bool failed = false;
        char buffer[16384];
        std::string dropped;
        for (std::size_t total = 0; total < readPerTurnBytes;) {
            const ssize_t got = ::recv(c->fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                const std::string_view arrived(buffer, static_cast<std::size_t>(got));
                // A closing TLS connection still finishes its handshake, so
                // that what was written before the close reaches the peer.
                if (c->tls)
                    failed = !c->tls->receive(arrived, discard ? dropped : c->in, c->out) ||
                             c->out.size() - c->outSent > queueLimitBytes;
                else if (!discard)
                    c->in.append(arrived);
                total += static_cast<std::size_t>(got);
                if (failed) break;
                continue;
            }
            if (got == 0) {
                ended = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failed = true;
                c->error = std::strerror(errno);
            }
            break;
        }
        if (c->tls && c->outSent < c->out.size() && !c->writeWatched) markDirty(number, *c);
        if (discard) {
            if (ended || failed) destroySocket(number);
            return;
        }
        // Data that came with the peer's close is reported before the close.
        if (!c->in.empty() && target(number)) events->onData(number);
        if (ended || failed) gone(number, failed);
    }

    // The connection is over from the peer's side (or failed): an error first
    // when it failed, then the close.
    void gone(int number, bool error) {
        Conn* c = find(number);
        if (!c) return;
        if (c->fd >= 0) {
            if (c->connected && !error) {
                encryptQueued(*c);
                sendQueued(*c);
            }
            ::close(c->fd);
            c->fd = -1;
        }
        c->connected = false;
        c->connecting = false;
        if (c->released) {
            conns.erase(number);
            return;
        }
        if (error && target(number)) events->onError(number);
        c = target(number);
        if (!c) return;
        c->finished = true;
        stopLookup(*c);
        events->onPeerClosed(number);
    }

    void destroySocket(int number) {
        Conn* c = find(number);
        if (!c) return;
        if (c->fd >= 0) ::close(c->fd);
        c->fd = -1;
        c->connected = false;
        if (c->released) conns.erase(number);
    }

    // What a TLS connection was written since its last send becomes records,
    // on the loop's thread: the senders never touch a session.
    void encryptQueued(Conn& c) {
        if (!c.tls || c.tls->held() == 0) return;
        if (c.out.empty()) takeSpare(c.out);
        c.tls->flush(c.out);
    }

    // Hands the kernel as much of the queue as it takes; false on a failure.
    static bool sendQueued(Conn& c) {
        while (c.outSent < c.out.size()) {
            const ssize_t sent =
                ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (sent > 0) {
                c.outSent += static_cast<std::size_t>(sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else {
                return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
        return true;
    }

    // Most users receive a line now and then: an empty queue keeps no memory
    // of its own (a few KB each, times ten thousand idle users); its buffer
    // goes back for the next writes. Done on the loop's thread, not the
    // sending ones, so that they never wait on the allocator.
    void dropSent(Conn& c) {
        if (c.outSent < c.out.size()) return;
        c.outSent = 0;
        const std::size_t size = c.out.capacity();
        if (size > sizeof(std::string) && size <= spareBufferMax &&
            spareBytes + size <= spareLimitBytes) {
            c.out.clear();
            spareBytes += size;
            spare.push_back(std::move(c.out));
        }
        // Assigning an empty string would keep the buffer; a swap frees it.
        std::string().swap(c.out);
    }

    void takeSpare(std::string& out) {
        if (spare.empty()) return;
        out = std::move(spare.back());
        spare.pop_back();
        spareBytes -= out.capacity();
    }

    // What follows a send: asking for room while output waits, closing once a
    // closing connection has sent everything, or the failure.
    void afterSend(int number, bool ok = true) { afterSend(number, find(number), ok); }

    void afterSend(int number, Conn* c, bool ok) {
        if (!c || c->fd < 0) return;
        if (!ok) {
            if (c->closing || c->released) return destroySocket(number);
            return later([this, number] { gone(number, true); });
        }
        dropSent(*c);
        const bool waiting = c->outSent < c->out.size();
        if (waiting != c->writeWatched) {
            c->writeWatched = waiting;
            updateInterest(number, *c);
        }
        if (!waiting && c->closing && !c->shutDown && (!c->tls || c->tls->drained())) {
            c->shutDown = true;
            ::shutdown(c->fd, SHUT_WR);
            c->lingerUntil = std::min(c->lingerUntil, SteadyClock::now() + closeWaitLimit);
        }
    }

    // Hands the kernel what every dirty connection holds. It runs once the
    // writes of a loop turn are done, never on a timer: lines that arrive in
    // the same turn share one send per connection, and the busier the loop,
    // the more of them a turn gathers.
    void flushAll() {
        flushPosted = false;
        std::vector<int> due;
        due.swap(dirtyConns);
        std::vector<int> numbers;
        std::vector<Conn*> sending;
        numbers.reserve(due.size());
        sending.reserve(due.size());
        for (int number : due) {
            Conn* c = find(number);
            if (!c) continue;
            c->dirty = false;
            if (c->fd < 0 || c->connecting) continue;
            encryptQueued(*c);
            numbers.push_back(number);
            sending.push_back(c);
        }
        // Only the sends run on several threads, each on connections of its
        // own; everything they lead to happens here afterwards.
        std::vector<char> ok(sending.size());
        if (ringSends)
            sendThroughRings(sending, ok);
        else
            fanOut.run(sending.size(), [&](std::size_t i) { ok[i] = sendQueued(*sending[i]); });
        // The table does not change while the sends run, so the pointers hold
        // until the first afterSend, which may erase its own entry only.
        for (std::size_t i = 0; i < numbers.size(); ++i)
            afterSend(numbers[i], sending[i], ok[i] != 0);
    }

    // One system call per piece hands the kernel a whole batch of sends.
    void sendThroughRings(const std::vector<Conn*>& sending, std::vector<char>& ok) {
        jobs.resize(sending.size());
        for (std::size_t i = 0; i < sending.size(); ++i) {
            const Conn& c = *sending[i];
            jobs[i] = SendJob{c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent};
        }
        const std::size_t threads = static_cast<std::size_t>(fanOut.helpers()) + 1;
        const std::size_t per =
            std::max(sendsPerPieceMin,
                     (jobs.size() + threads * piecesPerThread - 1) / (threads * piecesPerThread));
        const std::size_t pieces = (jobs.size() + per - 1) / per;
        fanOut.run(pieces, [&](std::size_t k) {
            const std::size_t from = k * per;
            uringSend(std::span(jobs).subspan(from, std::min(per, jobs.size() - from)));
        });
        for (std::size_t i = 0; i < sending.size(); ++i) {
            Conn& c = *sending[i];
            const long result = jobs[i].result;
            if (result >= 0) {
                // What the kernel did not take waits for room, as with send.
                c.outSent += static_cast<std::size_t>(result);
                ok[i] = true;
            } else if (result == SendJob::notSent || result == -EINTR) {
                ok[i] = sendQueued(c);
            } else {
                ok[i] = result == -EAGAIN || result == -EWOULDBLOCK;
            }
        }
    }

    void markDirty(int number, Conn& c) {
        if (!c.dirty) {
            c.dirty = true;
            dirtyConns.push_back(number);
        }
        if (flushPosted) return;
        flushPosted = true;
        later([this] { flushAll(); });
    }

    void acceptWaiting(int listener) {
        Listening& l = listeners[listener];
        int added = 0;
        while (l.fd >= 0 && l.pending.size() < pendingLimit) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: listen again shortly rather than spin.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    setListenerWatch(listener, false);
                    QTimer::singleShot(200, &hub, [this, listener] {
                        setListenerWatch(listener,
                                         listeners[listener].pending.size() < pendingLimit);
                    });
                }
                break;
            }
            l.pending.push_back({fd, numericAddress(reinterpret_cast<sockaddr*>(&peer))});
            ++added;
        }
        if (l.pending.size() >= pendingLimit) setListenerWatch(listener, false);
        for (int i = 0; i < added && events && listeners[listener].fd >= 0; ++i)
            events->onConnectionWaiting(listener);
    }

    void setListenerWatch(int listener, bool on) {
        Listening& l = listeners[listener];
        if (l.fd < 0 || l.watched == on) return;
        l.watched = on;
        watch(l.fd, listenerKey | static_cast<std::uint64_t>(listener),
              on ? std::uint32_t{EPOLLIN} : 0u, EPOLL_CTL_MOD);
    }

    void startLookup(int number) {
        Conn& c = conns[number];
        c.lookupRunning = true;
        c.lookupTicket = lookup.nameOf(c.address, [this, number](std::string name) {
            Conn* c = find(number);
            if (!c || !c->lookupRunning) return;
            c->lookupRunning = false;
            if (name == c->address) name.clear();
            c->hostName = name;
            if (target(number)) events->onHostName(number, name);
        });
        lookupDeadlines.emplace_back(SteadyClock::now() + lookupLimit, number);
        keepHouseSoon();
    }

    // A lookup nobody waits for any more leaves the lookup queue.
    void stopLookup(Conn& c) {
        if (c.lookupRunning) lookup.cancel(c.lookupTicket);
        c.lookupRunning = false;
    }

    void startConnect(int number, const std::string& address) {
        Conn& c = conns[number];
        c.address = address;
        sockaddr_storage to{};
        const socklen_t length = socketAddress(address, c.port, to);
        const int fd =
            length ? ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
        if (fd < 0) {
            c.error = length ? std::strerror(errno) : "Bad address";
            return later([this, number] { gone(number, true); });
        }
        c.fd = fd;
        c.connecting = true;
        // A connect that completes or fails at once is reported like a slow
        // one: epoll finds the socket writable.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0 && errno != EINPROGRESS) {
            c.error = std::strerror(errno);
            ::close(fd);
            c.fd = -1;
            return later([this, number] { gone(number, true); });
        }
        watch(fd, static_cast<std::uint64_t>(number), EPOLLOUT, EPOLL_CTL_ADD);
    }

    void keepHouseSoon() {
        if (!housekeeping.isActive()) housekeeping.start();
    }

    void keepHouse() {
        const SteadyClock::time_point now = SteadyClock::now();
        while (!lookupDeadlines.empty() && lookupDeadlines.front().first <= now) {
            const int number = lookupDeadlines.front().second;
            lookupDeadlines.pop_front();
            Conn* c = find(number);
            if (!c || !c->lookupRunning) continue;
            stopLookup(*c);
            if (target(number)) events->onHostName(number, "");
        }
        while (!handshakeDeadlines.empty() && handshakeDeadlines.front().first <= now) {
            const int number = handshakeDeadlines.front().second;
            handshakeDeadlines.pop_front();
            Conn* c = find(number);
            if (!c || c->fd < 0 || !c->tls || c->tls->established()) continue;
            if (!c->closing && !c->released) {
                gone(number, true);
                continue;
            }
            abortSocket(c->fd);
            c->fd = -1;
            destroySocket(number);
        }
        std::erase_if(lingering, [&](int number) {
            Conn* c = find(number);
            if (!c || c->fd < 0) return true;
            if (now < c->lingerUntil) return false;
            abortSocket(c->fd);
            c->fd = -1;
            destroySocket(number);
            return true;
        });
        if (lookupDeadlines.empty() && lingering.empty() && handshakeDeadlines.empty())
            housekeeping.stop();
    }

    // Starts the close of a connection the server is done with.
    void beginClose(int number, Conn& c) {
        c.closing = true;
        stopLookup(c);
        if (c.fd < 0) return;
        if (c.connecting) {
            ::close(c.fd);
            c.fd = -1;
            return;
        }
        c.lingerUntil = SteadyClock::now() + lingerLimit;
        lingering.push_back(number);
        keepHouseSoon();
        // Reading goes on, discarding, until the peer closes too: closing a socket
        // with unread input would reset it and lose what the peer has not read.
        c.readPaused = false;
        updateInterest(number, c);
        if (c.tls) c.tls->close(c.out);
        if (!c.dirty) afterSend(number, sendQueued(c));
    }

    // Puts a TLS session on a connection; a client's hello goes out at once.
    bool startSession(int number, Conn& c, TlsSession::Role role, const std::string& host) {
        const bool server =
            role == TlsSession::Role::server || role == TlsSession::Role::serverAsking;
        SSL_CTX* context = server ? tlsContext.server() : tlsContext.client();
        if (!context || c.tls) return false;
        c.tls = std::make_unique<TlsSession>(context, role, host);
        std::string none;
        c.tls->receive({}, none, c.out);
        if (c.outSent < c.out.size() && !c.writeWatched) markDirty(number, c);
        handshakeDeadlines.emplace_back(SteadyClock::now() + tlsLimit, number);
        keepHouseSoon();
        return !c.tls->failed();
    }
};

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

bool EpollSocketLayer::listen(int listener, std::uint16_t port) {
    if (!validListener(listener)) return false;
    closeListener(listener);
    // One socket for both families where the machine has IPv6, as "every local
    // address" means.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (fd >= 0) {
        const int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            s->listeners[listener].error = std::strerror(errno);
            return false;
        }
        auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(port);
        length = sizeof *v4;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        s->listeners[listener].error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    State::Listening& l = s->listeners[listener];
    l.fd = fd;
    l.port = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    l.watched = true;
    s->watch(fd, listenerKey | static_cast<std::uint64_t>(listener), EPOLLIN, EPOLL_CTL_ADD);
    return true;
}

void EpollSocketLayer::closeListener(int listener) {
    if (!validListener(listener)) return;
    State::Listening& l = s->listeners[listener];
    for (Pending& p : l.pending) abortSocket(p.fd);
    l.pending.clear();
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    l.port = 0;
    l.watched = false;
    l.tls = false;
}

std::string EpollSocketLayer::listenError(int listener) const {
    return validListener(listener) ? s->listeners[listener].error : "no such listener";
}

bool EpollSocketLayer::isListening(int listener) const {
    return validListener(listener) && s->listeners[listener].fd >= 0;
}

std::uint16_t EpollSocketLayer::listenerPort(int listener) const {
    return isListening(listener) ? s->listeners[listener].port : 0;
}

int EpollSocketLayer::accept(int listener) {
    if (!validListener(listener) || s->listeners[listener].pending.empty()) return -1;
    State::Listening& l = s->listeners[listener];
    Pending p = std::move(l.pending.front());
    l.pending.pop_front();
    s->setListenerWatch(listener, true);
    const int number = ++s->lastConn;
    State::Conn& c = s->conns[number];
    c.fd = p.fd;
    c.address = std::move(p.address);
    c.connected = true;
    setNoDelay(c.fd);
    // What arrived, or ended, while the connection waited is found by epoll on
    // the next turn, never inside this call.
    s->watch(c.fd, static_cast<std::uint64_t>(number), EPOLLIN, EPOLL_CTL_ADD);
    s->startLookup(number);
    if (l.tls) s->startSession(number, c, TlsSession::Role::server, "");
    return number;
}

void EpollSocketLayer::refuse(int listener) {
    if (!validListener(listener) || s->listeners[listener].pending.empty()) return;
    State::Listening& l = s->listeners[listener];
    abortSocket(l.pending.front().fd);
    l.pending.pop_front();
    s->setListenerWatch(listener, true);
}

int EpollSocketLayer::connectTo(const std::string& host, std::uint16_t port) {
    const int number = ++s->lastConn;
    State::Conn& c = s->conns[number];
    c.port = port;
    c.connecting = true;
    in6_addr scratch{};
    if (inet_pton(AF_INET, host.c_str(), &scratch) == 1 ||
        inet_pton(AF_INET6, host.c_str(), &scratch) == 1) {
        s->startConnect(number, host);
        return number;
    }
    s->lookup.addressOf(host, [st = s.get(), number](std::string address) {
        State::Conn* c = st->find(number);
        if (!c) return;
        if (c->released || c->closing) {
            if (c->released) st->conns.erase(number);
            return;
        }
        if (address.empty()) {
            c->error = "Host not found";
            return st->gone(number, true);
        }
        st->startConnect(number, address);
    });
    return number;
}

std::string EpollSocketLayer::read(int conn) {
    State::Conn* c = s->find(conn);
    if (!c || c->released) return {};
    if (c->readPaused && !c->closing) {
        c->readPaused = false;
        s->updateInterest(conn, *c);
    }
    return std::exchange(c->in, {});
}

bool EpollSocketLayer::write(int conn, std::string_view bytes) {
    State::Conn* found = s->find(conn);
    if (!found || !found->connected || found->fd < 0 || found->closing || found->released)
        return false;
    State::Conn& c = *found;
    // A peer that reads nothing must not make the server hold its output
    // without end: past the limit the connection is dropped as if it closed.
    if (c.out.size() - c.outSent + bytes.size() + (c.tls ? c.tls->held() : 0) > queueLimitBytes) {
        abortSocket(c.fd);
        c.fd = -1;
        c.connected = false;
        std::string().swap(c.out);
        c.outSent = 0;
        s->later([st = s.get(), conn] {
            if (State::Conn* c = st->target(conn)) {
                c->finished = true;
                st->events->onPeerClosed(conn);
            }
        });
        return false;
    }
    if (c.outSent > 0 && c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    }
    if (c.tls) {
        if (!c.tls->send(bytes)) return false;
    } else {
        if (c.out.empty() && c.out.capacity() < bytes.size()) s->takeSpare(c.out);
        c.out.append(bytes);
    }
    if (!c.writeWatched) s->markDirty(conn, c);
    return true;
}

void EpollSocketLayer::close(int conn) {
    State::Conn* c = s->find(conn);
    if (!c || c->closing || c->released) return;
    s->beginClose(conn, *c);
}

void EpollSocketLayer::release(int conn) {
    State::Conn* c = s->find(conn);
    if (!c || c->released) return;
    if (!c->closing) s->beginClose(conn, *c);
    c = s->find(conn);
    if (!c) return;
    c->released = true;
    std::string().swap(c->in);
    if (c->fd < 0) s->conns.erase(conn);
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

TlsCertificateInfo EpollSocketLayer::useCertificate(const std::string& certificate,
                                                    const std::string& key,
                                                    const std::string& hostName) {
    return s->tlsContext.load(certificate, key, hostName);
}

bool EpollSocketLayer::listenTls(int listener, std::uint16_t port) {
    if (!s->tlsContext.server() || !listen(listener, port)) return false;
    s->listeners[listener].tls = true;
    return true;
}

bool EpollSocketLayer::startTls(int conn, const TlsStart& how) {
    State::Conn* c = s->find(conn);
    if (!c || !c->connected || c->fd < 0 || c->closing || c->released) return false;
    const TlsSession::Role role = how.server ? (how.askCertificate ? TlsSession::Role::serverAsking
                                                                   : TlsSession::Role::server)
                                  : how.verify ? TlsSession::Role::clientVerify
                                               : TlsSession::Role::client;
    return s->startSession(conn, *c, role, how.verifyHost);
}

bool EpollSocketLayer::isEncrypted(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && c->tls && !c->released;
}

std::string EpollSocketLayer::peerFingerprint(int conn) const {
    const State::Conn* c = s->find(conn);
    return c && c->tls && c->tls->established() ? c->tls->peerFingerprint() : "";
}

void EpollSocketLayer::setHandshakeLimit(std::chrono::milliseconds limit) {
    s->tlsLimit = limit;
}
