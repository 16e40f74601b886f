// The web interface: five small pages answered on the web port, one request
// per connection, and the two activity counters the grapher draws.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

struct Server;

// The web interface's keys of fenmarrow.s, with their defaults.
struct WebSettings {
    bool web_show_sites = false; // the pages show where users come from
    bool web_show_email = false; // the pages show e-mail addresses
    // The browser chat at /chat, and the pages elsewhere allowed to open its socket.
    bool web_chat = true;
    std::string web_chat_origins;
    int web_requests = 64; // requests served at once
};

// One request place: a connection from acceptance until its page is sent.
struct WebRequest {
    int conn = 0; // 0 while the place is free
    std::string received;
    double started = 0;
    std::string address; // the client's
};

struct WebState {
    // The places requests are served in, grown up to the setting web_requests.
    std::vector<WebRequest> places;
    // Distinct client addresses in order of first appearance; the oldest goes
    // when the list is full.
    std::deque<std::string> webVisitors;
    // Per-minute counters: accepted connections, and those from new addresses.
    int httpRequests = 0;
    int httpConnections = 0;
    double busyLogged = -1e18; // when refusals for being busy were last logged
};

// Requests one client address may hold open at once: a browser opens up to
// six connections to one host (idle preconnects among them), and each must be
// served, or the chat page can lose its socket to its own spare connections.
constexpr int webPlacesPerAddress = 6;
// The share of the places (one in four) kept for addresses that hold none,
// so that a few addresses with silent sockets cannot lock out the rest.
constexpr int webReserveShare = 4;
constexpr std::size_t webVisitorCapacity = 4096;
// A request is answered at the end of its first line, or from what has come
// once it reaches this size; one whose request line has not come within the
// time limit is closed.
constexpr std::size_t webRequestLimit = 4096;
constexpr double webTimeLimit = 2;

WebState& webState(Server& s);

// Socket events of the web listener and its connections. The two per-connection
// handlers return false for a connection that is not a web request.
void acceptWebConnection(Server& s, int listener);
bool webData(Server& s, int conn);
bool webPeerClosed(Server& s, int conn);
// Closes the requests that ran out of time; called on web events and the heartbeat.
void expireWebRequests(Server& s);
// Hooks the web listener, its requests and their time limit into the server.
void registerWeb(Server& s);

// The pages, each as the whole HTML text.
std::string indexPage(const Server& s);
std::string whoPage(const Server& s);
std::string userListPage(const Server& s);
std::string userPage(Server& s, std::string_view name);
std::string errorPage(const Server& s);

// Text made safe to stand in an HTML page or a quoted attribute.
std::string htmlEscape(std::string_view text);
