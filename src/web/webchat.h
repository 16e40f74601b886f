// The browser chat at /chat: its page's files and its WebSocket.
#pragma once

#include <string>
#include <string_view>

struct Server;

// The chat's answer to a web request. Not mine: the path is none of the
// chat's (or the chat is off, or the file is missing), and the usual pages
// answer. Upgraded: the connection has become a user's slot, or was turned
// away with a close frame; the request element lets it go without closing it.
struct ChatAnswer {
    bool mine = false;
    bool upgraded = false;
    std::string response;
};
ChatAnswer answerChat(Server& s, int conn, std::string_view request);
// Whether the request is for the chat's socket, whose answer needs the whole
// head of the request and not just its first line.
bool isChatSocket(std::string_view request);
// The slot adapter, the keepalive pings and the close frames at disconnect.
void registerWebChat(Server& s);
