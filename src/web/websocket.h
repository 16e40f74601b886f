// WebSocket (RFC 6455) for the browser chat: the opening handshake's checks
// and the framing of one connection, done by wslay over bytes we move
// ourselves, so that it sits on our own socket layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct wslay_event_context;

// The opening handshake. The answer is the whole HTTP response: a 101 that
// switches to WebSocket when ok, else the refusal to send before closing.
struct Handshake {
    bool ok = false;
    std::string response;
};
// ownOrigins: other pages allowed to open the socket, besides the talker's own
// host (the request's Host), separated by spaces or commas.
Handshake checkHandshake(std::string_view request, std::string_view ownOrigins);
// Sec-WebSocket-Accept for a key.
std::string acceptKey(std::string_view key);

// Status codes of close frames.
enum CloseCode : std::uint16_t {
    closeNormal = 1000,
    closeGoingAway = 1001,
    closeUnsupported = 1003,
    closeInvalidData = 1007,
    closePolicy = 1008,
    closeTooBig = 1009,
    closeTryLater = 1013,
};

// Unmasked text frames, one for each message, as a server sends them.
std::string textFrames(const std::vector<std::string>& messages);

constexpr std::uint64_t webSocketMessageLimit = 64 * 1024;
// Frames one message may come in: a stream of tiny fragments is refused long
// before the message limit would notice it.
constexpr int webSocketFragmentLimit = 256;

// One connection's framing. Bytes from the peer go in through receive; every
// frame to send leaves through the send function given at construction.
class WebSocket {
public:
    explicit WebSocket(std::function<void(std::string_view)> send);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Takes bytes from the peer; the complete text messages they finish are
    // appended to messages. A fault in them queues a close with its code.
    void receive(std::string_view bytes, std::vector<std::string>& messages);
    void sendText(std::string_view text);
    // Frames made by textFrames, sent as they are: what the room writers hand
    // to many browsers is framed once.
    void sendFrames(std::string_view frames);
    void ping();
    void close(CloseCode code, std::string_view reason = {});
    // Whether the peer answered the last ping (or none was sent).
    bool ponged() const { return pong; }
    // The close handshake is over, or the connection failed: end it.
    bool finished() const;
    bool closeSent() const;
    // The code of the close frame sent, 1006 while none was.
    std::uint16_t sentCode() const;

private:
    friend struct WebSocketCallbacks;
    void fail(CloseCode code);
    void flush();

    std::function<void(std::string_view)> sendBytes;
    wslay_event_context* ctx = nullptr;
    std::string_view pending; // what receive still has to hand to wslay
    std::vector<std::string>* delivered = nullptr;
    int fragments = 0;
    bool pong = true;
    bool failed = false;
    bool closeWasSent = false;
};
