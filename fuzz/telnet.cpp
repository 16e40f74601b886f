// Telnet input: the input handler, the login dialogue and the dispatcher
// behind it. Packets are cut at zero bytes; a packet of one byte 1 is a
// heartbeat tick. The first byte picks one of four peer addresses.
#include "fuzztalker.h"

#include "core/heartbeat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    TestServer& t = fuzzTalker();
    TestClient c(t.sockets, "10.0.0." + std::to_string(data[0] % 4));
    for (const std::string& packet : packetsOf(data + 1, size - 1)) {
        if (c.closedByServer()) break;
        if (packet == "\x01")
            heartbeat(t.s);
        else
            c.send(packet);
        t.loop.runWaiting();
    }
    c.close();
    return 0;
}
