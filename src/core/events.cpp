#include "core/events.h"

#include "core/connection.h"
#include "core/server.h"
#include "smtp/mailsender.h"
#include "web/web.h"

int ServerEvents::slotOf(int conn) const {
    auto it = s.slotOfConn.find(conn);
    return it == s.slotOfConn.end() ? 0 : it->second;
}

void ServerEvents::onConnectionWaiting(int listener) {
    if (listener == telnetListener) {
        acceptConnection(s);
        return;
    }
    if (listener == webListener) {
        acceptWebConnection(s);
        return;
    }
    // The netlink service is not offered yet: a caller is closed rather than
    // left waiting.
    int conn = s.platform.sockets->accept(listener);
    if (conn >= 0) s.platform.sockets->close(conn);
}

void ServerEvents::onConnected(int conn) {
    if (isMailConnection(s, conn)) mailConnected(s);
}

void ServerEvents::onData(int conn) {
    if (int slot = slotOf(conn)) {
        receiveData(s, slot);
        return;
    }
    if (webData(s, conn)) return;
    if (isMailConnection(s, conn)) {
        mailDataArrived(s);
        return;
    }
    s.platform.sockets->read(conn);
}

void ServerEvents::onPeerClosed(int conn) {
    if (int slot = slotOf(conn)) {
        disconnect(s, slot);
        return;
    }
    if (webPeerClosed(s, conn)) return;
    if (isMailConnection(s, conn)) {
        mailPeerClosed(s);
        return;
    }
    s.platform.sockets->release(conn);
}

void ServerEvents::onError(int conn) {
    if (isMailConnection(s, conn)) mailSocketError(s);
}

void ServerEvents::onHostName(int conn, const std::string& name) {
    if (int slot = slotOf(conn)) hostNameKnown(s, slot, name);
}
