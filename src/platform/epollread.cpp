// Reading what arrives, and the end of a connection from the peer's side.
#include "platform/epollstate.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Input the server has not read yet, past which reading pauses.
constexpr std::size_t unreadLimitBytes = 1024 * 1024;
// What one connection may read in one loop turn, so that a fast sender cannot
// starve the others.
constexpr std::size_t readPerTurnBytes = 64 * 1024;

} // namespace

void EpollSocketLayer::State::readable(int number) {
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
void EpollSocketLayer::State::gone(int number, bool error) {
    Conn* c = find(number);
    if (!c) return;
    if (c->fd >= 0) {
        if (c->connected && !error) {
            encryptQueued(*c);
            sendQueued(*c);
        }
        c->shared = {};
        ::close(c->fd);
        c->fd = -1;
    }
    c->connected = false;
    c->connecting = false;
    if (c->released) {
        forget(number);
        return;
    }
    if (error && target(number)) events->onError(number);
    c = target(number);
    if (!c) return;
    c->finished = true;
    stopLookup(*c);
    events->onPeerClosed(number);
}

void EpollSocketLayer::State::destroySocket(int number) {
    Conn* c = find(number);
    if (!c) return;
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    c->connected = false;
    if (c->released) forget(number);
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
