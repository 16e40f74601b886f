/*
 * Checks a browser's upgrade request, then carries text both ways over the open WebSocket.
 * checkHandshake judges the request head and builds the 101 answer or a refusal; from then on a
 * WebSocket holds a wslay context that does the framing. Bytes passed to receive wait in pending
 * while wslay pulls them through the recv callback, and finished texts land in the caller's
 * vector. Outgoing messages are queued in wslay and leave through flush and sendBytes, while
 * textFrames and sendFrames bypass that queue. Once failed is set, nothing more is received and
 * only a close frame can still go out.
 */
#include "web/websocket.h"

#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <wslay/wslay.h>

#include "core/columns.h"
#include "core/text.h"

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    // For "\r" alone, last is npos and npos - 0 + 1 wraps to 0, so the result is empty;
    // parseHeaders knows the end of the head by that.
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Whether a comma-separated header value holds the token, in any case.
bool hasToken(const std::string& value, std::string_view token) {
    std::size_t start = 0;
    // With <=, an empty value still gives one empty piece. The last piece has end == size, so
    // start becomes size + 1 and the loop ends.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        if (equalsNoCase(trimmed(std::string_view(value).substr(start, end - start)), token))
            return true;
        start = end + 1;
    }
    return false;
}

// extra must be whole header lines, each with its own "\r\n", because Content-Length follows it
// directly.
std::string refusal(const char* status, std::string_view extra = {}) {
    return std::string("HTTP/1.1 ") + status + "\r\n" + std::string(extra) +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The key must be the base64 form of 16 bytes.
bool validKey(const std::string& key) {
    if (key.size() != 24) return false;
    unsigned char decoded[18];
    // EVP_DecodeBlock counts padding as decoded bytes, so 24 characters give 18 whether or not
    // they are padded. Only the "==" at the end shows that 16 of them are real.
    return EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 24) == 18 &&
           key.compare(22, 2, "==") == 0;
}

// Gives the host and port after the scheme, or an empty string for any other origin, such as the
// "null" browsers send for opaque ones.
std::string authorityOf(std::string_view origin) {
    for (std::string_view scheme : {"http://", "https://"})
        if (origin.size() > scheme.size() && equalsNoCase(origin.substr(0, scheme.size()), scheme))
            return std::string(origin.substr(scheme.size()));
    return "";
}

bool originAllowed(const std::string& origin, const std::string& host,
                   std::string_view ownOrigins) {
    // The Host header names no scheme, so only the authority is compared here. Entries of
    // ownOrigins are compared whole, scheme included.
    if (!host.empty() && equalsNoCase(authorityOf(origin), host)) return true;
    std::size_t start = 0;
    while (start < ownOrigins.size()) {
        std::size_t end = ownOrigins.find_first_of(" ,\t", start);
        if (end == std::string_view::npos) end = ownOrigins.size();
        const std::string_view allowed = ownOrigins.substr(start, end - start);
        if (!allowed.empty() && equalsNoCase(allowed, origin)) return true;
        start = end + 1;
    }
    return false;
}

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = charLength(text, i);
        // A length of 1 at a byte of 0x80 or above is taken to mean that no valid sequence starts
        // there.
        if (length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
        i += length;
    }
    return true;
}

// A request's header fields, names in lower case; repeated fields are joined
// with ", " as HTTP allows.
std::map<std::string, std::string> parseHeaders(std::string_view request) {
    std::map<std::string, std::string> headers;
    // Starting at the first line end skips the request line.
    std::size_t at = request.find('\n');
    while (at != std::string_view::npos && at + 1 < request.size()) {
        const std::size_t end = request.find('\n', at + 1);
        const std::string_view line =
            request.substr(at + 1, (end == std::string_view::npos ? request.size() : end) - at - 1);
        // Moved on before the checks below, so that continue goes to the next line instead of
        // reading this one again.
        at = end;
        const std::size_t colon = line.find(':');
        if (trimmed(line).empty()) break;
        if (colon == std::string_view::npos) continue;
        const std::string name = toLower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        // emplace leaves an existing field alone, so a second one is appended: "keep-alive" and
        // "Upgrade" become "keep-alive, Upgrade", which hasToken splits again. A repeated key
        // grows to 50 characters and fails validKey.
        auto [it, fresh] = headers.emplace(name, value);
        if (!fresh) it->second += ", " + value;
    }
    return headers;
}

} // namespace

std::string acceptKey(std::string_view key) {
    const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    // The 20-byte digest encodes to 4 * 7 = 28 characters, plus one for the terminating zero that
    // EVP_EncodeBlock writes but leaves out of its result.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
}

Handshake checkHandshake(std::string_view request, std::string_view ownOrigins) {
    const std::string line(request.substr(0, request.find('\n')));
    const auto words = splitWordsOf(line);
    if (words[0] != "GET") return {false, refusal("405 Method Not Allowed", "Allow: GET\r\n")};
    // The line was cut at "\n", so its last word may still end in "\r".
    const std::string version = trimmed(words[2]);
    if (version != "HTTP/1.1") return {false, refusal("400 Bad Request")};
    auto headers = parseHeaders(request);
    // Indexing a missing field yields an empty string, which fails each of these tests, so absent
    // and empty fields are refused alike.
    if (!hasToken(headers["upgrade"], "websocket") || !hasToken(headers["connection"], "upgrade") ||
        !validKey(headers["sec-websocket-key"]) || headers["host"].empty())
        return {false, refusal("400 Bad Request")};
    if (headers["sec-websocket-version"] != "13")
        return {false, refusal("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n")};
    // A page elsewhere must not open a chat in its visitor's name; a client
    // that is no browser sends no Origin and is no more than a telnet user.
    auto origin = headers.find("origin");
    // Looked up with find because absence matters here: no Origin passes, while an empty one
    // matches neither the host nor a listed origin and is refused.
    if (origin != headers.end() && !originAllowed(origin->second, headers["host"], ownOrigins))
        return {false, refusal("403 Forbidden")};
    return {true, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Accept: " +
                      acceptKey(headers["sec-websocket-key"]) + "\r\n\r\n"};
}

// wslay calls back into plain functions; these hand each call to its socket.
struct WebSocketCallbacks {
    static WebSocket& of(void* user) { return *static_cast<WebSocket*>(user); }

    static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
        WebSocket& ws = of(user);
        if (ws.pending.empty()) {
            // This error tells wslay that the input has merely run out, so it keeps a half-read
            // frame for the next receive. A plain -1 would count as a callback failure and end the
            // connection.
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        const std::size_t n = std::min(len, ws.pending.size());
        std::memcpy(buf, ws.pending.data(), n);
        ws.pending.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }

    static ssize_t send(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* user) {
        of(user).sendBytes(std::string_view(reinterpret_cast<const char*>(data), len));
        // Reporting the full length lets one wslay_event_send drain the queue, which sendFrames
        // depends on for its order.
        return static_cast<ssize_t>(len);
    }

    static void frameStart(wslay_event_context_ptr, const wslay_event_on_frame_recv_start_arg* arg,
                           void* user) {
        WebSocket& ws = of(user);
        // Counts the frames of one message, since empty fragments never reach the length limit.
        // Control frames may come between fragments and leave the count alone.
        if (arg->opcode == WSLAY_TEXT_FRAME || arg->opcode == WSLAY_BINARY_FRAME)
            ws.fragments = 1;
        else if (arg->opcode == WSLAY_CONTINUATION_FRAME && ++ws.fragments > webSocketFragmentLimit)
            ws.fail(closePolicy);
    }

    static void message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                        void* user) {
        WebSocket& ws = of(user);
        // wslay can still finish the frame during whose start frameStart failed the socket; its
        // text must not be delivered.
        if (ws.failed) return;
        const std::string_view text(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
        if (arg->opcode == WSLAY_PONG) {
            ws.pong = true;
        } else if (arg->opcode == WSLAY_BINARY_FRAME) {
            ws.fail(closeUnsupported);
        } else if (arg->opcode == WSLAY_TEXT_FRAME) {
            if (!validUtf8(text))
                ws.fail(closeInvalidData);
            else if (ws.delivered)
                ws.delivered->emplace_back(text);
        }
    }
};

WebSocket::WebSocket(std::function<void(std::string_view)> send) : sendBytes(std::move(send)) {
    static const wslay_event_callbacks callbacks = {WebSocketCallbacks::recv,
                                                    WebSocketCallbacks::send,
                                                    nullptr,
                                                    WebSocketCallbacks::frameStart,
                                                    nullptr,
                                                    nullptr,
                                                    WebSocketCallbacks::message};
    // wslay keeps this as the user pointer for its callbacks, so the object must stay at one
    // address while ctx lives. If the setup fails, ctx stays null and finished() reports true.
    if (wslay_event_context_server_init(&ctx, &callbacks, this) != 0) ctx = nullptr;
    if (ctx) wslay_event_config_set_max_recv_msg_length(ctx, webSocketMessageLimit);
}

WebSocket::~WebSocket() {
    if (ctx) wslay_event_context_free(ctx);
}

void WebSocket::receive(std::string_view bytes, std::vector<std::string>& messages) {
    if (!ctx || failed) return;
    // pending only views the caller's bytes, and delivered points at the caller's vector, so both
    // are reset before returning.
    pending = bytes;
    delivered = &messages;
    if (wslay_event_recv(ctx) != 0) failed = true;
    delivered = nullptr;
    pending = {};
    // Sends what reading has queued, such as wslay's pong to a ping or the close frame from fail,
    // even when failed has just been set.
    flush();
}

void WebSocket::sendText(std::string_view text) {
    if (!ctx || failed) return;
    wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(text.data()),
                        text.size()};
    wslay_event_queue_msg(ctx, &msg);
    flush();
}

// wslay's queue is empty between calls (the send callback takes every byte),
// so frames written past it keep their order.
void WebSocket::sendFrames(std::string_view frames) {
    // wslay would refuse messages after a close frame; these bytes go round it, so the check has
    // to be made here.
    if (!ctx || failed || closeWasSent || frames.empty()) return;
    sendBytes(frames);
}

std::string textFrames(const std::vector<std::string>& messages) {
    std::string out;
    for (const std::string& m : messages) {
        // 0x81 marks a final, unmasked text frame. The length takes one byte below 126, two after
        // 0x7e, or eight after 0x7f, high byte first: 300 is written as 0x7e 0x01 0x2c.
        out += '\x81';
        if (m.size() < 126) {
            out += static_cast<char>(m.size());
        } else if (m.size() < 65536) {
            out += '\x7e';
            out += static_cast<char>(m.size() >> 8);
            out += static_cast<char>(m.size() & 255);
        } else {
            out += '\x7f';
            for (int shift = 56; shift >= 0; shift -= 8)
                out += static_cast<char>((m.size() >> shift) & 255);
        }
        out += m;
    }
    return out;
}

void WebSocket::ping() {
    if (!ctx || failed) return;
    // Stays false until the message callback sees a pong, so the keepalive must read ponged()
    // before it pings again.
    pong = false;
    wslay_event_msg msg{WSLAY_PING, nullptr, 0};
    wslay_event_queue_msg(ctx, &msg);
    flush();
}

void WebSocket::close(CloseCode code, std::string_view reason) {
    if (!ctx) return;
    wslay_event_queue_close(ctx, code, reinterpret_cast<const uint8_t*>(reason.data()),
                            std::min<std::size_t>(reason.size(), 122));
    flush();
}

// Runs inside wslay's callbacks, so it only queues the close frame; receive flushes it once
// wslay_event_recv has returned.
void WebSocket::fail(CloseCode code) {
    wslay_event_shutdown_read(ctx);
    wslay_event_queue_close(ctx, code, nullptr, 0);
    failed = true;
}

// Only a send can put the close frame on the wire, so the flag read here stays
// true until the next one; room writes then need not reach into wslay's context.
void WebSocket::flush() {
    if (!ctx || !wslay_event_want_write(ctx)) return;
    wslay_event_send(ctx);
    closeWasSent = wslay_event_get_close_sent(ctx) != 0;
}

bool WebSocket::finished() const {
    // Without a failure, the connection is over only when wslay neither expects input nor has
    // output left, as after close frames have gone both ways.
    return !ctx || failed || (!wslay_event_want_read(ctx) && !wslay_event_want_write(ctx));
}

bool WebSocket::closeSent() const {
    return closeWasSent;
}

std::uint16_t WebSocket::sentCode() const {
    // 1006 is the protocol's code for a connection that ended without a close frame.
    return ctx ? wslay_event_get_status_code_sent(ctx) : 1006;
}
