// Routes socket events to the parts of the server that own the connection.
#pragma once

#include "platform/platform.h"

#include <unordered_set>

struct ConnectionHooks;

struct Server;

class ServerEvents : public SocketEvents {
public:
    explicit ServerEvents(Server& s) : s(s) {}
    void onConnectionWaiting(int listener) override;
    void onConnected(int conn) override;
    void onData(int conn) override;
    void onPeerClosed(int conn) override;
    void onError(int conn) override;
    void onHostName(int conn, const std::string& name) override;

private:
    int slotOf(int conn) const;
    const ConnectionHooks* ownerOf(int conn) const;
    Server& s;
    // Users' connections that reported an error: their close that follows
    // is logged as a connection error rather than a close by the peer.
    std::unordered_set<int> failed;
};
