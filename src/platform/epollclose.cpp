// Host name lookups, the time limits they and closing connections run under,
// and the close itself.
#include "platform/epollstate.h"

#include <unistd.h>

namespace {

// A reverse lookup slower than this is given up; the address serves instead.
constexpr auto lookupLimit = std::chrono::seconds(5);
// A closing connection whose peer stops reading is dropped after this long.
constexpr auto lingerLimit = std::chrono::seconds(60);

} // namespace

void EpollSocketLayer::State::startLookup(int number) {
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
void EpollSocketLayer::State::stopLookup(Conn& c) {
    if (c.lookupRunning) lookup.cancel(c.lookupTicket);
    c.lookupRunning = false;
}

void EpollSocketLayer::State::keepHouseSoon() {
    if (!housekeeping.isActive()) housekeeping.start();
}

void EpollSocketLayer::State::keepHouse() {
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
    trim.look();
    if (lookupDeadlines.empty() && lingering.empty() && handshakeDeadlines.empty() &&
        !trim.waiting())
        housekeeping.stop();
}

// Starts the close of a connection the server is done with.
void EpollSocketLayer::State::beginClose(int number, Conn& c) {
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
    if (c->fd < 0) s->forget(conn);
}
