// The browser chat: the page's files under /chat, and /chat/socket, where a
// WebSocket becomes a user slot that the core serves like a telnet client.
// The core's telnet-coded output reaches the page as JSON messages
// (PageStream); lines typed on the page come back as telnet input.
#include "web/webchat.h"

#include <array>
#include <cctype>
#include <memory>
#include <unordered_map>

#include "core/connection.h"
#include "core/files.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"
#include "web/pagestream.h"
#include "web/web.h"
#include "web/websocket.h"

namespace {

struct ChatSession {
    std::unique_ptr<WebSocket> ws;
    PageStream page;
    std::string input; // the client's telnet answers, waiting for the core to read them
    bool feedPending = false;
};

struct WebChatState {
    std::unordered_map<int, ChatSession> sessions; // by connection
    bool goingAway = false;                        // the talker is closing down
    // The last bytes framed for pages, and their frames: a room writer hands
    // the same bytes to every browser in the room, each text followed by its
    // GMCP line, so two are kept.
    struct Framed {
        std::string bytes, frames;
    };
    std::array<Framed, 2> framed;
    std::size_t nextFramed = 0;
};

// Negotiation answers depend on each stream's options, so those bytes are
// never framed for another stream.
bool negotiates(std::string_view bytes) {
    for (std::size_t at = bytes.find('\xff'); at != std::string_view::npos && at + 1 < bytes.size();
         at = bytes.find('\xff', at + 1)) {
        const auto command = static_cast<unsigned char>(bytes[at + 1]);
        if (command >= 251 && command <= 254) return true;
    }
    return false;
}

ChatSession* sessionOf(Server& s, int conn) {
    WebChatState* chat = findFeatureState<WebChatState>(s);
    if (!chat) return nullptr;
    auto it = chat->sessions.find(conn);
    return it == chat->sessions.end() ? nullptr : &it->second;
}

ChatSession* sessionOfSlot(Server& s, int slot) {
    return slot >= 1 && slot <= slotCount(s) ? sessionOf(s, s.users[slot].conn) : nullptr;
}

// The core reads the answers on the next turn of the loop, as it would read
// a telnet client's.
void feedSoon(Server& s, int slot, ChatSession& session) {
    if (session.feedPending || !s.platform.loop) return;
    session.feedPending = true;
    const std::uint64_t serial = s.users[slot].serial;
    s.platform.loop->runAfter(0, [&s, slot, serial] {
        if (!sameConnection(s, slot, serial)) return;
        if (ChatSession* session = sessionOfSlot(s, slot)) {
            session->feedPending = false;
            receiveData(s, slot);
        }
        closeDeadConnections(s);
    });
}

void writeToPage(Server& s, int slot, std::string_view bytes) {
    ChatSession* session = sessionOfSlot(s, slot);
    if (!session) return;
    WebChatState& chat = featureState<WebChatState>(s);
    const bool shareable = session->page.idle() && !negotiates(bytes);
    if (shareable)
        for (const WebChatState::Framed& f : chat.framed)
            if (f.bytes == bytes && !f.frames.empty()) {
                session->ws->sendFrames(f.frames);
                return;
            }
    std::vector<std::string> messages;
    std::string replies;
    session->page.write(bytes, messages, replies);
    std::string frames = textFrames(messages);
    session->ws->sendFrames(frames);
    if (shareable && session->page.idle()) {
        WebChatState::Framed& f = chat.framed[chat.nextFramed];
        chat.nextFramed = (chat.nextFramed + 1) % chat.framed.size();
        f.bytes.assign(bytes);
        f.frames = std::move(frames);
    }
    if (!replies.empty()) {
        session->input += replies;
        feedSoon(s, slot, *session);
    }
}

std::string readFromPage(Server& s, int slot) {
    const int conn = s.users[slot].conn;
    std::string data = s.platform.sockets->read(conn);
    ChatSession* session = sessionOf(s, conn);
    if (!session) return data;
    std::vector<std::string> lines;
    session->ws->receive(data, lines);
    if (session->ws->finished()) {
        dropConnection(s, slot, LeaveReason::peerClosed);
        return "";
    }
    std::string input = std::move(session->input);
    session->input.clear();
    for (const std::string& line : lines) input += line + "\r\n";
    return input;
}

void endSession(Server& s, int slot) {
    WebChatState* chat = findFeatureState<WebChatState>(s);
    if (!chat || slot < 1 || slot > slotCount(s)) return;
    auto it = chat->sessions.find(s.users[slot].conn);
    if (it == chat->sessions.end()) return;
    if (!it->second.ws->closeSent())
        it->second.ws->close(chat->goingAway ? closeGoingAway : closeNormal);
    chat->sessions.erase(it);
}

// A browser that stops answering pings is gone; its slot is freed at the next tick.
void keepAlive(Server& s) {
    WebChatState* chat = findFeatureState<WebChatState>(s);
    if (!chat) return;
    std::vector<int> silent;
    for (auto& [conn, session] : chat->sessions) {
        if (!session.ws->ponged())
            silent.push_back(conn);
        else
            session.ws->ping();
    }
    for (int conn : silent)
        if (auto it = s.slotOfConn.find(conn); it != s.slotOfConn.end())
            dropConnection(s, it->second, LeaveReason::connectionError);
}

std::string httpAnswer(const char* status, const char* type, std::string_view body) {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A file of the page: letters, digits and "-", one dot, a known kind.
const char* fileType(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || name.find('.', dot + 1) != name.npos)
        return nullptr;
    for (char c : name.substr(0, dot))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return nullptr;
    const std::string kind = toLower(name.substr(dot + 1));
    if (kind == "html") return "text/html; charset=UTF-8";
    if (kind == "css") return "text/css; charset=UTF-8";
    if (kind == "js") return "text/javascript; charset=UTF-8";
    if (kind == "svg") return "image/svg+xml";
    if (kind == "png") return "image/png";
    return nullptr;
}

ChatAnswer upgrade(Server& s, int conn, std::string_view request) {
    const Handshake handshake =
        checkHandshake(request, settingsOf<WebSettings>(s).web_chat_origins);
    if (!handshake.ok) return {true, false, handshake.response};
    SocketLayer* sockets = s.platform.sockets;
    sockets->write(conn, handshake.response);
    WebChatState& chat = featureState<WebChatState>(s);
    chat.sessions[conn].ws = std::make_unique<WebSocket>(
        [&s, conn](std::string_view bytes) { s.platform.sockets->write(conn, bytes); });
    if (adoptConnection(s, conn, true) == 0) {
        if (ChatSession* session = sessionOf(s, conn)) {
            session->ws->sendText(
                "{\"t\":\"text\",\"s\":\"Im sorry but this server is full and cannot receive "
                "any more connections\"}");
            session->ws->close(closeTryLater);
        }
        chat.sessions.erase(conn);
        sockets->close(conn);
        releaseConnection(s, conn);
    }
    return {true, true, ""};
}

} // namespace

bool isChatSocket(std::string_view request) {
    const std::string path = splitWordsOf(request.substr(0, request.find('\n')))[1];
    return path.substr(0, path.find('?')) == "/chat/socket";
}

ChatAnswer answerChat(Server& s, int conn, std::string_view request) {
    std::string path = splitWordsOf(request.substr(0, request.find('\n')))[1];
    path = path.substr(0, path.find('?'));
    if (!settingsOf<WebSettings>(s).web_chat || (path != "/chat" && path.rfind("/chat/", 0) != 0))
        return {};
    if (path == "/chat/socket") return upgrade(s, conn, request);
    const std::string name = path == "/chat" || path == "/chat/" ? "chat.html" : path.substr(6);
    const char* type = fileType(name);
    if (!type) return {};
    const std::optional<std::string> body = readFile(dataPath(s, "Web/" + name));
    if (!body) return {};
    return {true, false, httpAnswer("200 OK", type, *body)};
}

void registerWebChat(Server& s) {
    s.hooks.adapter.read = readFromPage;
    s.hooks.adapter.write = writeToPage;
    s.hooks.disconnect.push_back(endSession);
    addTickStep(s, tickKeepalive, "web chat keepalive", keepAlive);
    addCloseDownStep(s, closeLinks, "web chat going away",
                     [](Server& s) { featureState<WebChatState>(s).goingAway = true; });
}
