// WebSocket frames as a browser sends them, for the tests of the chat.
#pragma once

#include <string>

// A frame as a browser sends it: masked, unless told otherwise.
inline std::string frame(int opcode, const std::string& payload, bool fin = true,
                         bool masked = true, int rsv = 0) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | opcode);
    const char maskBit = masked ? '\x80' : 0;
    if (payload.size() < 126) {
        out += static_cast<char>(maskBit | static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 255);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((payload.size() >> shift) & 255);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) out.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return out;
}
