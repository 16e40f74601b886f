// The netlink receiver: a peer from the address of a known link calls in and
// sends whatever the input holds, in packets cut at zero bytes; a packet of
// one byte 1 is a heartbeat tick. A logged-on user stands by to be visited.
#include "fuzztalker.h"

#include "core/heartbeat.h"
#include "netlink/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = fuzzTalker();
    static const bool linked = [&t] {
        writeTextFile(t.path("Netlinks/Ashby.S"),
                      "site = 10.0.0.1\r\nnetport = 2001\r\npassword = sesame\r\nincoming = yes\r\n"
                      "outgoing = yes\r\nautoconnect = off\r\nroom = Lobby\r\n");
        return loadNetlinks(t.s);
    }();
    (void)linked;
    static auto bert = t.login("bert");
    const int conn = t.sockets.clientConnect(netlinkListener, "10.0.0.1");
    t.loop.runWaiting();
    for (const std::string& packet : packetsOf(data, size)) {
        if (conn <= 0 || t.sockets.closedByServer(conn)) break;
        if (packet == "\x01")
            heartbeat(t.s);
        else
            t.sockets.clientSend(conn, packet);
        t.sockets.takeOutput(conn);
        t.loop.runWaiting();
    }
    if (conn > 0 && !t.sockets.closedByServer(conn)) t.sockets.clientClose(conn);
    t.sockets.takeOutput(bert->conn()); // a client would keep all of it
    return 0;
}
