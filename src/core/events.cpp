/*
 * Hands each socket event to whoever holds the connection: a user slot, found through slotOf, or
 * another part of the server, found through ownerOf and called by its hooks. Data, closes and
 * waiting callers that nobody takes get a default action, so the socket is still read, released or
 * closed. Each handler starts with a CloseDeadAfter, whose destructor runs last, early returns
 * included.
 */
#include "core/events.h"

#include "core/connection.h"
#include "core/hooks.h"
#include "core/server.h"

namespace {

// Every event ends by closing the connections its handling found dead, so no
// handler sees a slot freed under it by a failed send.
class CloseDeadAfter {
public:
    explicit CloseDeadAfter(Server& s) : s(s) {}
    CloseDeadAfter(const CloseDeadAfter&) = delete;
    CloseDeadAfter& operator=(const CloseDeadAfter&) = delete;
    ~CloseDeadAfter() { closeDeadConnections(s); }

private:
    Server& s;
};

} // namespace

// Returns 0 for no slot, which the callers can test as false because slots are numbered from 1.
int ServerEvents::slotOf(int conn) const {
    auto owner = s.connOwner.find(conn);
    if (owner == s.connOwner.end() || owner->second != slotOwner) return 0;
    auto it = s.slotOfConn.find(conn);
    return it == s.slotOfConn.end() ? 0 : it->second;
}

// The owner number is an index into s.hooks.connections; one below zero or past the end gives
// null. Callers test the single hook as well, since a part may leave some of them unset.
const ConnectionHooks* ServerEvents::ownerOf(int conn) const {
    auto owner = s.connOwner.find(conn);
    if (owner == s.connOwner.end() || owner->second < 0 ||
        owner->second >= static_cast<int>(s.hooks.connections.size()))
        return nullptr;
    return &s.hooks.connections[owner->second];
}

void ServerEvents::onConnectionWaiting(int listener) {
    const CloseDeadAfter closing(s);
    if (listener == telnetListener || listener == tlsListener) {
        acceptConnection(s, listener);
        return;
    }
    // An empty hook counts the same as a listener number beyond the list: both fall through to the
    // closing below.
    if (listener >= 0 && listener < static_cast<int>(s.hooks.accept.size()) &&
        s.hooks.accept[listener]) {
        s.hooks.accept[listener](s);
        return;
    }
    // Nobody offers this service: a caller is closed rather than left waiting.
    int conn = s.platform.sockets->accept(listener);
    if (conn >= 0) s.platform.sockets->close(conn);
}

void ServerEvents::onConnected(int conn) {
    const CloseDeadAfter closing(s);
    if (const ConnectionHooks* owner = ownerOf(conn); owner && owner->connected)
        owner->connected(s, conn);
}

void ServerEvents::onData(int conn) {
    const CloseDeadAfter closing(s);
    if (int slot = slotOf(conn)) {
        receiveData(s, slot);
        return;
    }
    if (const ConnectionHooks* owner = ownerOf(conn); owner && owner->data) {
        owner->data(s, conn);
        return;
    }
    s.platform.sockets->read(conn);
}

void ServerEvents::onPeerClosed(int conn) {
    const CloseDeadAfter closing(s);
    if (int slot = slotOf(conn)) {
        // erase returns 1 when onError noted this connection, and it clears the note so that a
        // later connection with the same number does not inherit it.
        const bool error = failed.erase(conn) > 0;
        disconnect(s, slot, error ? LeaveReason::connectionError : LeaveReason::peerClosed);
        return;
    }
    if (const ConnectionHooks* owner = ownerOf(conn); owner && owner->peerClosed) {
        owner->peerClosed(s, conn);
        return;
    }
    s.platform.sockets->release(conn);
}

void ServerEvents::onError(int conn) {
    const CloseDeadAfter closing(s);
    if (slotOf(conn)) {
        // The slot stays open here; onPeerClosed ends it when the close follows.
        failed.insert(conn);
        return;
    }
    if (const ConnectionHooks* owner = ownerOf(conn); owner && owner->error) owner->error(s, conn);
}

void ServerEvents::onHostName(int conn, const std::string& name) {
    const CloseDeadAfter closing(s);
    if (int slot = slotOf(conn)) {
        hostNameKnown(s, slot, name);
        return;
    }
    if (const ConnectionHooks* owner = ownerOf(conn); owner && owner->hostName)
        owner->hostName(s, conn, name);
}
