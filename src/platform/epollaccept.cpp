// Listeners, accepting, and connecting out.
#include "platform/epollstate.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Accepted connections the server has not taken yet.
constexpr std::size_t pendingLimit = 64;

bool validListener(int listener) {
    return listener >= telnetListener && listener < listenerCount;
}

// The flush already gathers a turn's lines into one send, so Nagle's algorithm would only hold
// small lines back.
void setNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Gives the outcome of a non-blocking connect, 0 for success. Reading SO_ERROR also clears it, so
// ask once per attempt.
int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

} // namespace

// A writable socket only means that the connect is decided, not that it succeeded, hence the
// question to socketError. The number must still be in the table.
void EpollSocketLayer::State::connectDone(int number) {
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

// Moves connections from the kernel's backlog into pending until the backlog is empty or the limit
// is reached. With 60 pending and 10 arriving, 4 are taken, the watch goes off and 6 stay in the
// kernel until accept or refuse makes room.
void EpollSocketLayer::State::acceptWaiting(int listener) {
    Listening& l = listeners[listener];
    int added = 0;
    while (l.fd >= 0 && l.pending.size() < pendingLimit) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a connection that died in the backlog says nothing about the
            // next one.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: listen again shortly rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                setListenerWatch(listener, false);
                // Whether there is room is asked when the timer fires, as pending may have changed
                // by then; setListenerWatch ignores a listener closed meanwhile.
                QTimer::singleShot(200, &hub, [this, listener] {
                    setListenerWatch(listener, listeners[listener].pending.size() < pendingLimit);
                });
            }
            break;
        }
        l.pending.push_back({fd, numericAddress(reinterpret_cast<sockaddr*>(&peer))});
        ++added;
    }
    if (l.pending.size() >= pendingLimit) setListenerWatch(listener, false);
    // Told only after the loop, because a handler may call accept, refuse or closeListener and so
    // change pending. Both conditions are checked again before each call.
    for (int i = 0; i < added && events && listeners[listener].fd >= 0; ++i)
        events->onConnectionWaiting(listener);
}

// Interest 0 keeps the descriptor registered but quiet, so EPOLL_CTL_MOD is enough both ways;
// listen did the ADD. listenerKey tells these events from those of connections, which register
// their bare number.
void EpollSocketLayer::State::setListenerWatch(int listener, bool on) {
    Listening& l = listeners[listener];
    if (l.fd < 0 || l.watched == on) return;
    l.watched = on;
    watch(l.fd, listenerKey | static_cast<std::uint64_t>(listener),
          on ? std::uint32_t{EPOLLIN} : 0u, EPOLL_CTL_MOD);
}

void EpollSocketLayer::State::startConnect(int number, const std::string& address) {
    Conn& c = conns[number];
    c.address = address;
    sockaddr_storage to{};
    const socklen_t length = socketAddress(address, c.port, to);
    const int fd =
        length ? ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd < 0) {
        c.error = length ? std::strerror(errno) : "Bad address";
        // Put off with later, so that connectTo can return the number before its failure is
        // reported.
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

bool EpollSocketLayer::listen(int listener, std::uint16_t port) {
    if (!validListener(listener)) return false;
    // Listening again replaces the old socket: its waiting connections are aborted, and a failure
    // below leaves the listener closed, with the reason in error.
    closeListener(listener);
    // One socket for both families where the machine has IPv6, as "every local
    // address" means.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage at{};
    socklen_t length = 0;
    if (fd >= 0) {
        const int off = 0;
        // Has to be set before bind; with it off, IPv4 peers reach this IPv6 socket too.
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
    // Port 0 lets the kernel choose, so the real port is read back instead of copied from the
    // argument.
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    State::Listening& l = s->listeners[listener];
    l.fd = fd;
    l.port = ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
    l.watched = true;
    s->watch(fd, State::listenerKey | static_cast<std::uint64_t>(listener), EPOLLIN, EPOLL_CTL_ADD);
    return true;
}

// Resets tls as well, and listen calls this first, so a listener's TLS has to be turned on after
// listen, not before.
void EpollSocketLayer::closeListener(int listener) {
    if (!validListener(listener)) return;
    State::Listening& l = s->listeners[listener];
    for (State::Pending& p : l.pending) State::abortSocket(p.fd);
    l.pending.clear();
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    l.port = 0;
    l.watched = false;
    l.tls = false;
}

// Neither closing nor a later success clears the text, so it is meaningful only right after listen
// returned false.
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
    State::Pending p = std::move(l.pending.front());
    l.pending.pop_front();
    // One was just taken, so at most 63 of the 64 places are filled and the listener may be
    // watched again.
    s->setListenerWatch(listener, true);
    const int number = ++s->lastConn;
    State::Conn& c = s->open(number);
    c.fd = p.fd;
    // Must be set before startLookup, which passes it to the resolver.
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

// Aborts the connection that has waited longest, without using up a number.
void EpollSocketLayer::refuse(int listener) {
    if (!validListener(listener) || s->listeners[listener].pending.empty()) return;
    State::Listening& l = s->listeners[listener];
    State::abortSocket(l.pending.front().fd);
    l.pending.pop_front();
    s->setListenerWatch(listener, true);
}

// Returns a number even for a connect that will fail; the failure arrives through gone, not the
// return value.
int EpollSocketLayer::connectTo(const std::string& host, std::uint16_t port) {
    const int number = ++s->lastConn;
    State::Conn& c = s->open(number);
    c.port = port;
    c.connecting = true;
    // Only whether the host parses matters, the bytes are not used; in6_addr has room for either
    // family.
    in6_addr scratch{};
    if (inet_pton(AF_INET, host.c_str(), &scratch) == 1 ||
        inet_pton(AF_INET6, host.c_str(), &scratch) == 1) {
        s->startConnect(number, host);
        return number;
    }
    // Holds the number, not the Conn, since release may drop the entry while the lookup runs. A
    // connection closed but not yet released stays in the table until release forgets it.
    s->lookup.addressOf(host, [st = s.get(), number](std::string address) {
        State::Conn* c = st->find(number);
        if (!c) return;
        if (c->released || c->closing) {
            if (c->released) st->forget(number);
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
