// The write queue of each connection and the flush that hands it to the kernel.
#include "platform/epollstate.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>
#include <sys/socket.h>

namespace {

// Once everything is sent, how long a closing connection waits for the peer's
// own close before it is cut.
constexpr auto closeWaitLimit = std::chrono::seconds(5);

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
// A flush takes a sending thread for about this many sends: a thousand users
// are shared by five threads, ten thousand by every thread there is, and a
// small flush wakes none of the helpers.
constexpr std::size_t sendsPerThread = 200;
// The turn's shared lines are kept in blocks of at least this size; one
// block is kept from turn to turn.
constexpr std::size_t turnBlockSize = 64 * 1024;

std::size_t threadsFor(std::size_t sends) {
    return std::max<std::size_t>(1, sends / sendsPerThread);
}

} // namespace

// What a TLS connection was written since its last send becomes records,
// on the loop's thread: the senders never touch a session.
void EpollSocketLayer::State::encryptQueued(Conn& c) {
    if (!c.tls || c.tls->held() == 0) return;
    if (c.out.empty()) takeSpare(c.out);
    c.tls->flush(c.out);
}

namespace {
// Hands the kernel as much of the bytes as it takes, leaving the rest; false
// on a failure (a full socket is none).
bool sendSome(int fd, std::string_view& rest) {
    while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            rest.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}
} // namespace

// Hands the kernel as much of the queue as it takes; false on a failure.
bool EpollSocketLayer::State::sendQueued(Conn& c) {
    if (!sendSome(c.fd, c.shared)) return false;
    if (!c.shared.empty()) return true;
    std::string_view rest(c.out);
    rest.remove_prefix(c.outSent);
    const bool ok = sendSome(c.fd, rest);
    c.outSent = c.out.size() - rest.size();
    return ok;
}

// Most users receive a line now and then: an empty queue keeps no memory
// of its own (a few KB each, times ten thousand idle users); its buffer
// goes back for the next writes. Done on the loop's thread, not the
// sending ones, so that they never wait on the allocator.
void EpollSocketLayer::State::dropSent(Conn& c) {
    if (c.outSent < c.out.size()) return;
    c.outSent = 0;
    const std::size_t size = c.out.capacity();
    if (size > sizeof(std::string) && size <= spareBufferMax &&
        spareBytes + size <= spareLimitBytes) {
        c.out.clear();
        spareBytes += size;
        spare.push_back(std::move(c.out));
    } else if (trim.released(size)) {
        keepHouseSoon();
    }
    // Assigning an empty string would keep the buffer; a swap frees it.
    std::string().swap(c.out);
}

void EpollSocketLayer::State::takeSpare(std::string& out) {
    if (spare.empty()) return;
    out = std::move(spare.back());
    spare.pop_back();
    spareBytes -= out.capacity();
}

// A line to a room is written to each listener in turn, from one buffer:
// from the second listener on it is kept once for the turn, and each queue
// only points at it. That saves a copy into every listener's own buffer,
// and the buffer itself. A line written to one connection only is copied
// as before. Empty when the bytes are not to be shared, or not wanted: the
// write is still noted, so that the next one can tell it is the same line.
std::string_view EpollSocketLayer::State::sharedLine(std::string_view bytes, bool wanted) {
    const bool again = bytes.data() == lastWritten && bytes.size() == lastWrittenSize;
    lastWritten = bytes.data();
    lastWrittenSize = bytes.size();
    if (!wanted || bytes.empty()) return {};
    // A held write may not point at a line that goes with the turn.
    if (lastShared == bytes && (lastSharedHeld || !holding)) return lastShared;
    if (!again) return {};
    std::vector<TurnBlock>& blocks = holding ? heldBlocks : turnBlocks;
    if (blocks.empty() || blocks.back().size - blocks.back().used < bytes.size()) {
        const std::size_t size = std::max(turnBlockSize, bytes.size());
        blocks.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    TurnBlock& block = blocks.back();
    char* at = block.text.get() + block.used;
    std::copy(bytes.begin(), bytes.end(), at);
    block.used += bytes.size();
    lastShared = {at, bytes.size()};
    lastSharedHeld = holding;
    return lastShared;
}

// The turn's lines go once nothing points at them any more.
void EpollSocketLayer::State::endTurnLines() {
    if (!turnBlocks.empty() && turnBlocks[0].size == turnBlockSize) {
        turnBlocks.resize(1);
        turnBlocks[0].used = 0;
    } else {
        turnBlocks.clear();
    }
    lastShared = {};
    lastWritten = nullptr;
    // Released connections were sent from the held lines in this flush.
    if (heldConns.empty()) heldBlocks.clear();
}

// Copies the bytes into the connection's own queue, into a spare buffer
// when it has none.
void EpollSocketLayer::State::appendOwn(Conn& c, std::string_view bytes) {
    if (c.outSent == c.out.size()) {
        c.out.clear();
        c.outSent = 0;
    }
    if (c.out.empty() && c.out.capacity() < bytes.size()) takeSpare(c.out);
    c.out.append(bytes);
}

// What is left of a shared line becomes the connection's own, before more is
// queued behind it or the turn's lines go.
void EpollSocketLayer::State::unshare(Conn& c) {
    if (!c.shared.empty()) appendOwn(c, std::exchange(c.shared, {}));
}

// What follows a send: asking for room while output waits, closing once a
// closing connection has sent everything, or the failure.
void EpollSocketLayer::State::afterSend(int number, Conn* c, bool ok) {
    if (!c) return;
    unshare(*c);
    if (c->fd < 0) return;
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
void EpollSocketLayer::State::flushAll() {
    flushPosted = false;
    std::vector<ConnHandle> due;
    due.swap(dirtyConns);
    std::vector<int> numbers;
    std::vector<Conn*> sending;
    numbers.reserve(due.size());
    sending.reserve(due.size());
    for (const ConnHandle& h : due) {
        Conn* c = byHandle(h);
        if (!c) continue;
        c->dirty = false;
        if (c->fd < 0 || c->connecting) {
            c->shared = {};
            continue;
        }
        encryptQueued(*c);
        numbers.push_back(h.conn);
        sending.push_back(c);
    }
    // Only the sends run on several threads, each on connections of its
    // own; everything they lead to happens here afterwards.
    std::vector<char> ok(sending.size());
    if (ringSends)
        sendThroughRings(sending, ok);
    else
        fanOut.run(
            sending.size(), [&](std::size_t i) { ok[i] = sendQueued(*sending[i]); },
            threadsFor(sending.size()));
    // The table does not change while the sends run, so the pointers hold
    // until the first afterSend, which may erase its own entry only.
    for (std::size_t i = 0; i < numbers.size(); ++i) afterSend(numbers[i], sending[i], ok[i] != 0);
    // Nothing may point at the turn's lines once they go; a write made
    // while the sends were answered would have queued a connection again.
    for (const ConnHandle& h : dirtyConns)
        if (Conn* c = byHandle(h)) unshare(*c);
    endTurnLines();
}

// One system call per piece hands the kernel a whole batch of sends.
void EpollSocketLayer::State::sendThroughRings(const std::vector<Conn*>& sending,
                                               std::vector<char>& ok) {
    jobs.resize(sending.size());
    for (std::size_t i = 0; i < sending.size(); ++i) {
        const Conn& c = *sending[i];
        jobs[i] = c.shared.empty()
                      ? SendJob{c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent}
                      : SendJob{c.fd, c.shared.data(), c.shared.size()};
    }
    const std::size_t threads =
        std::min(threadsFor(jobs.size()), static_cast<std::size_t>(fanOut.helpers()) + 1);
    const std::size_t per =
        std::max(sendsPerPieceMin,
                 (jobs.size() + threads * piecesPerThread - 1) / (threads * piecesPerThread));
    const std::size_t pieces = (jobs.size() + per - 1) / per;
    fanOut.run(
        pieces,
        [&](std::size_t k) {
            const std::size_t from = k * per;
            uringSend(std::span(jobs).subspan(from, std::min(per, jobs.size() - from)));
        },
        threads);
    for (std::size_t i = 0; i < sending.size(); ++i) {
        Conn& c = *sending[i];
        const long result = jobs[i].result;
        if (result >= 0) {
            // What the kernel did not take waits for room, as with send.
            if (c.shared.empty())
                c.outSent += static_cast<std::size_t>(result);
            else
                c.shared.remove_prefix(static_cast<std::size_t>(result));
            ok[i] = true;
        } else if (result == SendJob::notSent || result == -EINTR) {
            ok[i] = sendQueued(c);
        } else {
            ok[i] = result == -EAGAIN || result == -EWOULDBLOCK;
        }
    }
}

void EpollSocketLayer::State::markDirty(int number, Conn& c) {
    if (!c.dirty) {
        c.dirty = true;
        dirtyConns.push_back({number, c.handle, handles[c.handle].generation});
    }
    if (flushPosted) return;
    flushPosted = true;
    later([this] { flushAll(); });
}

bool EpollSocketLayer::write(int conn, std::string_view bytes) {
    State::Conn* c = s->find(conn);
    return c && s->queue(conn, *c, bytes);
}

ConnHandle EpollSocketLayer::handleOf(int conn) const {
    const State::Conn* c = s->find(conn);
    if (!c) return {conn};
    return {conn, c->handle, s->handles[c->handle].generation};
}

void EpollSocketLayer::prefetch(const ConnHandle& handle) const {
    if (handle.index >= s->handles.size()) return;
    const char* const c = reinterpret_cast<const char*>(s->handles[handle.index].conn);
    if (!c) return;
    // The fields a write reads span two cache lines, wherever the node lies.
    __builtin_prefetch(c);
    __builtin_prefetch(c + 64);
}

bool EpollSocketLayer::writeTo(const ConnHandle& handle, std::string_view bytes) {
    State::Conn* c = s->byHandle(handle);
    return c && s->queue(handle.conn, *c, bytes);
}

// Queues the bytes as a share of the turn's copy, sent from there at the
// flush this queue is marked for; false when they are to be copied instead.
bool EpollSocketLayer::State::shareInto(Conn& c, std::string_view bytes) {
    const std::string_view line = sharedLine(bytes, c.outSent == c.out.size() && !c.writeWatched);
    if (line.empty()) return false;
    if (c.shared.empty())
        c.shared = line;
    else if (c.shared.data() + c.shared.size() == line.data())
        c.shared = {c.shared.data(), c.shared.size() + line.size()};
    else
        return false;
    return true;
}

bool EpollSocketLayer::State::queue(int number, Conn& c, std::string_view bytes) {
    if (!c.connected || c.fd < 0 || c.closing || c.released) return false;
    // A peer that reads nothing must not make the server hold its output
    // without end: past the limit the connection is dropped as if it closed.
    if (c.out.size() - c.outSent + c.shared.size() + bytes.size() +
            (c.tls ? c.tls->held() : 0) >
        queueLimitBytes) {
        abortSocket(c.fd);
        c.fd = -1;
        c.connected = false;
        std::string().swap(c.out);
        c.outSent = 0;
        c.shared = {};
        later([this, number] {
            if (Conn* c = target(number)) {
                c->finished = true;
                events->onPeerClosed(number);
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
    } else if (!shareInto(c, bytes)) {
        unshare(c);
        appendOwn(c, bytes);
    }
    if (c.writeWatched) return true;
    if (holding && !c.dirty)
        holdBack(number, c);
    else
        markDirty(number, c);
    return true;
}

void EpollSocketLayer::State::holdBack(int number, Conn& c) {
    if (c.held) return;
    c.held = true;
    heldConns.push_back({number, c.handle, handles[c.handle].generation});
    if (!heldLimit.isActive()) heldLimit.start();
}

// Every held connection that still has output joins the next flush.
void EpollSocketLayer::State::releaseHeld() {
    heldLimit.stop();
    std::vector<ConnHandle> held;
    held.swap(heldConns);
    for (const ConnHandle& h : held) {
        Conn* c = byHandle(h);
        if (!c) continue;
        c->held = false;
        const bool waiting =
            c->outSent < c->out.size() || !c->shared.empty() || (c->tls && c->tls->held() > 0);
        if (waiting && c->fd >= 0 && !c->connecting && !c->writeWatched) markDirty(h.conn, *c);
    }
    // Nothing held is left to point at them.
    if (!flushPosted) heldBlocks.clear();
}

void EpollSocketLayer::holdWrites(bool on) {
    s->holding = on;
}

void EpollSocketLayer::releaseHeld() {
    s->releaseHeld();
}
