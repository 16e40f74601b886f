// The telnet reader and the option negotiation alone: packets are cut at
// the byte 0xF7 followed by 0x00, and a packet of one byte below 20 asks for
// an option of the table instead (on or off, ours or his). Whatever comes,
// the answers stay in proportion to the requests and nothing is held past
// the subnegotiation limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TelnetSession t;
    std::vector<TelnetEvent> events;
    openingRequests(t, events);
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find(std::string("\xf7\x00", 2), start);
        if (end == std::string::npos) end = input.size();
        const std::string packet = input.substr(start, end - start);
        events.clear();
        if (packet.size() == 1 && static_cast<unsigned char>(packet[0]) < 20) {
            const int pick = packet[0];
            askOption(t, telnetOptions[(pick / 4) % telnetOptionCount].code, pick & 1, pick & 2,
                      events);
            if (events.size() > 2) std::abort();
        } else {
            readTelnet(t, packet, events);
            std::size_t sent = 0;
            for (const TelnetEvent& e : events) {
                if (e.kind == TelnetEvent::send) sent += e.bytes.size();
                if (e.kind == TelnetEvent::subneg && e.bytes.size() >= telnet::subnegotiationLimit)
                    std::abort();
            }
            // An answer is three bytes for a request of three.
            if (sent > packet.size() + 3) std::abort();
        }
        if (t.sub.size() > telnet::subnegotiationLimit) std::abort();
        start = end + 2;
    }
    return 0;
}
