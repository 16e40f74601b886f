// The web request reader: whatever a browser sends, in packets cut at zero bytes.
#include "fuzztalker.h"

#include "core/heartbeat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = fuzzTalker();
    const int conn = t.sockets.clientConnect(webListener, "10.1.0.1");
    for (const std::string& packet : packetsOf(data, size)) {
        if (conn <= 0 || t.sockets.closedByServer(conn)) break;
        t.sockets.clientSend(conn, packet);
        t.sockets.takeOutput(conn);
    }
    if (conn > 0 && !t.sockets.closedByServer(conn)) t.sockets.clientClose(conn);
    t.loop.runWaiting();
    return 0;
}
