// The load generator's WebSocket driver: users that reach the talker as the
// chat page does, through /chat/socket on the web port. A typed line goes out
// as one masked text frame; the talker's JSON text messages are passed on as
// they are, since the markers and the login questions survive JSON escaping.
// The talker sends nothing but single whole frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline std::string wsUpgradeRequest(int port) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET /chat/socket HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

inline std::string wsFrame(int opcode, std::string_view payload) {
    std::string out;
    out += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        out += static_cast<char>(0x80 | payload.size());
    } else {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 255);
    }
    const char mask[4] = {0x5a, 0x3c, 0x77, 0x19};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) out += payload[i] ^ mask[i % 4];
    return out;
}

// Lines ended by CR LF, one text frame each.
inline std::string wsLines(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        out += wsFrame(1, text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    }
    return out;
}

// The talker's side of one connection: the 101 answer, then its frames.
struct WsReader {
    bool upgraded = false;
    std::string buffer;

    // Appends the payloads of the text frames that are complete to text, and
    // the pongs that pings ask for to reply. False once the talker refused
    // the upgrade or closed.
    bool take(const char* data, std::size_t size, std::string& text, std::string& reply) {
        buffer.append(data, size);
        if (!upgraded) {
            const std::size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) return buffer.size() < 4096;
            if (buffer.compare(0, 12, "HTTP/1.1 101") != 0) return false;
            buffer.erase(0, end + 4);
            upgraded = true;
        }
        std::size_t at = 0;
        bool open = true;
        while (buffer.size() - at >= 2) {
            const int opcode = buffer[at] & 15;
            std::size_t length = static_cast<unsigned char>(buffer[at + 1]) & 127, head = 2;
            if (length == 126) {
                if (buffer.size() - at < 4) break;
                length = static_cast<std::size_t>(static_cast<unsigned char>(buffer[at + 2]) << 8 |
                                                  static_cast<unsigned char>(buffer[at + 3]));
                head = 4;
            } else if (length == 127) {
                return false; // the talker sends nothing this long
            }
            if (buffer.size() - at < head + length) break;
            const std::string_view payload(buffer.data() + at + head, length);
            // Text only: a GMCP message repeats what was said (Comm.Channel.Text).
            if (opcode == 1 && payload.starts_with("{\"t\":\"text\""))
                text.append(payload);
            else if (opcode == 9)
                reply += wsFrame(10, payload);
            else if (opcode == 8)
                open = false;
            at += head + length;
        }
        buffer.erase(0, at);
        return open;
    }
};
