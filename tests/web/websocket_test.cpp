// The browser chat's WebSocket glue: the opening handshake's checks, and
// good and bad frames from a browser through wslay.
#include <gtest/gtest.h>

#include "web/clientframe.h"
#include "web/websocket.h"

namespace {

const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";

// The headers must end with their own line end. The one added here then makes the blank line that
// finishes the head.
std::string request(const std::string& firstLine, const std::string& headers) {
    return firstLine + "\r\n" + headers + "\r\n";
}

// Must stay below key: globals of one file are initialised in the order they are written, and this
// one is built from it.
const std::string goodHeaders = "Host: talk.example:2080\r\nUpgrade: websocket\r\n"
                                "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
                                key + "\r\nSec-WebSocket-Version: 13\r\n";

TEST(WebSocketHandshake, AcceptsOnlyAWellFormedUpgradeFromAnAllowedOrigin) {
    // The example of RFC 6455, section 1.3.
    EXPECT_EQ(acceptKey(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    struct Case {
        // The origins are a comma-separated list of those allowed besides the request's own host.
        // When it is empty, only an Origin that matches the Host header passes, or a request that
        // has none.
        std::string firstLine, headers, origins;
        std::string status;
    };
    const std::string get = "GET /chat/socket HTTP/1.1";
    const Case cases[] = {
        {get, goodHeaders, "", "101 Switching Protocols"},
        {get, goodHeaders + "Origin: http://talk.example:2080\r\n", "", "101 Switching Protocols"},
        {get, goodHeaders + "Origin: HTTPS://TALK.example:2080\r\n", "", "101 Switching Protocols"},
        {get, goodHeaders + "Origin: http://evil.example\r\n", "", "403 Forbidden"},
        {get, goodHeaders + "Origin: http://talk.example:2081\r\n", "", "403 Forbidden"},
        {get, goodHeaders + "Origin: null\r\n", "", "403 Forbidden"},
        {get, goodHeaders + "Origin: https://home.example\r\n",
         "http://a.example, https://home.example", "101 Switching Protocols"},
        {"POST /chat/socket HTTP/1.1", goodHeaders, "", "405 Method Not Allowed"},
        {"GET /chat/socket HTTP/1.0", goodHeaders, "", "400 Bad Request"},
        {get,
         "Host: x\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n",
         "", "400 Bad Request"},
        {get,
         "Host: x\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n",
         "", "400 Bad Request"},
        {get,
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 13\r\n",
         "", "400 Bad Request"},
        {get,
         "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
         "c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n",
         "", "400 Bad Request"},
        {get,
         "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
             "\r\nSec-WebSocket-Version: 8\r\n",
         "", "426 Upgrade Required"},
    };
    for (const Case& c : cases) {
        const Handshake h = checkHandshake(request(c.firstLine, c.headers), c.origins);
        // The 9 is the length of "HTTP/1.1 ", so for "101 Switching Protocols" the first 32
        // characters are compared and the rest of the response is left alone.
        EXPECT_EQ(h.response.substr(0, 9 + c.status.size()), "HTTP/1.1 " + c.status)
            << c.firstLine << "\n"
            << c.headers;
        EXPECT_EQ(h.ok, c.status.starts_with("101")) << c.headers;
    }
    const Handshake ok = checkHandshake(request(get, goodHeaders), "");
    EXPECT_NE(ok.response.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    const Handshake old = checkHandshake(
        request(get, "Host: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                         key + "\r\nSec-WebSocket-Version: 8\r\n"),
        "");
    // A browser with another version is told which one would be accepted.
    EXPECT_NE(old.response.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
}

// High byte first, as in a close frame: 1001 is 0x03e9 and gives the bytes 03 e9.
std::string closePayload(int code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 255)};
}

// The talker's end of one connection, with what it sends and what it hands on. The callback holds
// this object's address, so a Peer must not be copied or moved. The string sent is declared before
// ws so that it exists for as long as ws can write to it.
struct Peer {
    std::string sent;
    WebSocket ws{[this](std::string_view bytes) { sent += bytes; }};
    std::vector<std::string> messages;
    void receive(const std::string& bytes) { ws.receive(bytes, messages); }
};

TEST(WebSocketFrames, GoodFramesGiveMessagesAndBadOnesCloseWithTheirCode) {
    // One opening fragment and 300 continuations, none marked as the last. They carry only 301
    // bytes, and the expected code is 1008 and not the 1009 of an oversized message, so it is the
    // number of fragments that ends it.
    std::string storm = frame(1, "a", false);
    for (int i = 0; i < 300; ++i) storm += frame(0, "b", false);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> messages;
        int closeCode; // 0: still open
    };
    // In the fragmented case the ping in the middle is handled by itself and the pieces "ab", "cd"
    // and "e" still join into one message. The two cases around the size limit differ by one byte,
    // so the limit itself is still allowed. The bytes ed a0 80 are shaped like UTF-8 but encode a
    // surrogate, which is not valid text.
    const Case cases[] = {
        {"a text frame", frame(1, "hello"), {"hello"}, 0},
        {"UTF-8 text", frame(1, "caf\xc3\xa9 \xe2\x82\xac"), {"caf\xc3\xa9 \xe2\x82\xac"}, 0},
        {"two frames in one read", frame(1, "one") + frame(1, "two"), {"one", "two"}, 0},
        {"a fragmented message with a ping between",
         frame(1, "ab", false) + frame(9, "") + frame(0, "cd", false) + frame(0, "e"),
         {"abcde"},
         0},
        {"an empty line", frame(1, ""), {""}, 0},
        {"a message at the limit",
         frame(1, std::string(webSocketMessageLimit, 'x')),
         {std::string(webSocketMessageLimit, 'x')},
         0},
        {"an unmasked frame", frame(1, "hello", true, false), {}, 1002},
        {"reserved bits", frame(1, "hello", true, true, 4), {}, 1002},
        {"an unknown opcode", frame(3, "x"), {}, 1002},
        {"a continuation without a start", frame(0, "x"), {}, 1002},
        {"a binary message", frame(2, "\x01\x02"), {}, 1003},
        {"invalid UTF-8", frame(1, "bad \xff byte"), {}, 1007},
        {"a surrogate in UTF-8", frame(1, "\xed\xa0\x80"), {}, 1007},
        {"a message over the limit",
         frame(1, std::string(webSocketMessageLimit + 1, 'x')),
         {},
         1009},
        {"a storm of fragments", storm, {}, 1008},
        {"a close from the browser", frame(8, closePayload(1001)), {}, 1001},
    };
    for (const Case& c : cases) {
        Peer p;
        p.receive(c.bytes);
        EXPECT_EQ(p.messages, c.messages) << c.what;
        if (c.closeCode == 0) {
            EXPECT_FALSE(p.ws.finished()) << c.what;
            EXPECT_FALSE(p.ws.closeSent()) << c.what;
        } else {
            // A connection ended by a bad frame is finished at once, without waiting for the
            // browser to answer the close.
            EXPECT_TRUE(p.ws.finished()) << c.what;
            EXPECT_EQ(p.ws.sentCode(), c.closeCode) << c.what;
            // The close frame went out: opcode 8 with the code.
            ASSERT_GE(p.sent.size(), 4u) << c.what;
            // The close must be the last thing sent; for 1002 the four bytes are 88 02 03 ea. The
            // size is asserted first because with fewer than four bytes the subtraction would wrap
            // and substr would throw.
            EXPECT_EQ(p.sent.substr(p.sent.size() - 4), "\x88\x02" + closePayload(c.closeCode))
                << c.what;
        }
    }
}

TEST(WebSocketFrames, FramesSplitAcrossReadsAndControlFrames) {
    Peer p;
    const std::string bytes = frame(1, "split across reads");
    // One byte per read cuts the frame at every possible place, inside the header and the mask as
    // well as in the text.
    for (char c : bytes) p.receive(std::string(1, c));
    EXPECT_EQ(p.messages, std::vector<std::string>{"split across reads"});

    // The output only grows, so it is cleared before each step to compare that step's frame alone.
    p.sent.clear();
    p.receive(frame(9, "hi"));
    EXPECT_EQ(p.sent, "\x8a\x02hi"); // the pong answers the ping with its data

    p.sent.clear();
    p.ws.sendText("{\"t\":\"prompt\"}");
    // 81 is a complete text frame and 0e its length, the 14 bytes of the JSON. Frames to the
    // browser carry no mask.
    EXPECT_EQ(p.sent, "\x81\x0e{\"t\":\"prompt\"}");

    p.sent.clear();
    p.ws.ping();
    // The length 2 is given because the second byte is zero and would otherwise end the string
    // early.
    EXPECT_EQ(p.sent, std::string("\x89\x00", 2));
    // Sending a ping makes this false until a pong comes in, which is how a browser that has gone
    // quiet can be noticed.
    EXPECT_FALSE(p.ws.ponged());
    p.receive(frame(10, ""));
    EXPECT_TRUE(p.ws.ponged());

    // Our close, then the browser's answer, ends the connection.
    p.ws.close(closeNormal);
    EXPECT_TRUE(p.ws.closeSent());
    // A close from this side leaves the connection half open: it counts as sent, but not as
    // finished until the browser's own close frame arrives.
    EXPECT_FALSE(p.ws.finished());
    p.receive(frame(8, closePayload(1000)));
    EXPECT_TRUE(p.ws.finished());
}

} // namespace
