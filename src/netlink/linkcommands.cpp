#include "netlink/netlink.h"

#include "core/server.h"

namespace {

// Every link is told and closed before the users are.
void tellLinks(Server& s) {
    SocketLayer* sockets = s.platform.sockets;
    for (NetlinkRecord& link : s.netlinks) {
        if (link.socket <= 0 || !sockets) continue;
        if (sockets->isConnected(link.socket)) sockets->write(link.socket, "DISCONNECT\n");
        sockets->close(link.socket);
        sockets->release(link.socket);
        link.socket = 0;
        link.state = linkDown;
    }
}

} // namespace

void registerNetlink(Server& s) {
    addTickStep(s, tickKeepalive, "keepalives", [](Server& s) {
        for (const NetlinkRecord& link : s.netlinks)
            if (link.socket > 0 && link.state >= linkOperational && s.platform.sockets)
                s.platform.sockets->write(link.socket, "KA\n");
    });
    addCloseDownStep(s, closeLinks, "links", tellLinks);
}
