// The browser chat's frames: whatever a page sends after the upgrade, through
// wslay and our glue into the login dialogue, in packets whose first byte
// gives their length.
#include "fuzztalker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = fuzzTalker();
    const int conn = t.sockets.clientConnect(webListener, "10.2.0.1");
    t.sockets.clientSend(conn, "GET /chat/socket HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    t.loop.runWaiting();
    for (std::size_t i = 0; i < size && !t.sockets.closedByServer(conn);) {
        const std::size_t length = std::min<std::size_t>(data[i] + 1u, size - i - 1);
        t.sockets.clientSend(conn, bytesOf(data + i + 1, length));
        t.loop.runWaiting();
        t.sockets.takeOutput(conn);
        i += length + 1;
    }
    if (!t.sockets.closedByServer(conn)) t.sockets.clientClose(conn);
    t.sockets.takeOutput(conn);
    t.loop.runWaiting();
    return 0;
}
