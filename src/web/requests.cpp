// Web connections: accepting them on one of the request places, reading the
// request line, answering with one page and closing.
//
// The time limit of a request is checked when its time is up, whenever a web
// event arrives and at every heartbeat, so slow clients can never hold the
// places for longer than the limit.
#include "web/web.h"

#include <algorithm>
#include <memory>

#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"
#include "web/webchat.h"

namespace {

WebRequest* requestOf(Server& s, int conn) {
    WebState* web = findFeatureState<WebState>(s);
    if (!web || conn <= 0) return nullptr;
    for (WebRequest& r : web->places)
        if (r.conn == conn) return &r;
    return nullptr;
}

void finish(Server& s, WebRequest& r) {
    SocketLayer* sockets = s.platform.sockets;
    sockets->close(r.conn);
    releaseConnection(s, r.conn);
    r = WebRequest{};
}

// A clock set back counts as running out of time, so that no request outlives
// the limit because the local time jumped.
bool expired(const Server& s, const WebRequest& r) {
    const double t = now(s);
    return t - r.started >= webTimeLimit || t < r.started;
}

void noteVisitor(WebState& web, const std::string& address) {
    if (std::find(web.webVisitors.begin(), web.webVisitors.end(), address) != web.webVisitors.end())
        return;
    if (web.webVisitors.size() >= webVisitorCapacity) web.webVisitors.pop_front();
    web.webVisitors.push_back(address);
    web.httpConnections = web.httpConnections >= 32499 ? 0 : web.httpConnections + 1;
}

// Refusals are logged, but a flood of them gives one line a minute.
void refuseBusy(Server& s, int conn, const std::string& address, const char* why) {
    SocketLayer* sockets = s.platform.sockets;
    sockets->close(conn);
    sockets->release(conn);
    WebState& web = webState(s);
    const double t = now(s);
    if (t - web.busyLogged < 60 && t >= web.busyLogged) return;
    web.busyLogged = t;
    logEvent(s, std::string("~FRWeb requests refused: ") + why + " (" + address + ")");
}

struct Answer {
    bool found = true;
    std::string page;
};

// Only the path is used: "/" the index, "/who", "/examine", "/&name" a record.
Answer answerFor(Server& s, std::string_view requestLine) {
    const std::string path = splitWordsOf(requestLine)[1];
    std::string selector = path, name;
    if (path.size() >= 2) {
        const std::string rest = path.substr(1);
        if (rest[0] == '&') {
            selector = rest.size() >= 2 ? "&" : "";
            if (rest.size() >= 2) name = rest.substr(1);
        } else {
            selector = rest;
        }
    }
    if (selector.size() > 1 && selector.back() == '/') selector.pop_back();
    selector = toLower(selector);
    if (selector == "&") {
        std::string page = userPage(s, name); // a name too long gives the error page
        return {page != errorPage(s), std::move(page)};
    }
    if (selector == "/") return {true, indexPage(s)};
    if (selector == "who") return {true, whoPage(s)};
    if (selector == "examine") return {true, userListPage(s)};
    return {false, errorPage(s)};
}

std::string httpResponse(const Answer& a) {
    return std::string(a.found ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
           "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
           std::to_string(a.page.size()) + "\r\nConnection: close\r\n\r\n" + a.page;
}

void answer(Server& s, WebRequest& r) {
    const ChatAnswer chat = answerChat(s, r.conn, r.received);
    if (chat.upgraded) {
        r = WebRequest{}; // the connection is no request any more
        return;
    }
    std::string line = r.received.substr(0, r.received.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    s.platform.sockets->write(r.conn, chat.mine ? chat.response : httpResponse(answerFor(s, line)));
    finish(s, r);
}

// Most requests are answered at the end of their first line; the chat's
// socket needs the whole head, up to the empty line.
bool complete(const WebRequest& r) {
    if (r.received.size() >= webRequestLimit) return true;
    if (r.received.find('\n') == std::string::npos) return false;
    return !isChatSocket(r.received) || r.received.find("\r\n\r\n") != std::string::npos ||
           r.received.find("\n\n") != std::string::npos;
}

} // namespace

WebState& webState(Server& s) {
    return featureState<WebState>(s);
}

void expireWebRequests(Server& s) {
    WebState* web = findFeatureState<WebState>(s);
    if (!web) return;
    for (WebRequest& r : web->places)
        if (r.conn != 0 && expired(s, r)) finish(s, r);
}

void acceptWebConnection(Server& s, int listener) {
    SocketLayer* sockets = s.platform.sockets;
    WebState& web = webState(s);
    expireWebRequests(s);
    const int conn = sockets->accept(listener);
    if (conn < 0) return;
    const std::string address = sockets->peerAddress(conn);
    // Places beyond a lowered setting finish their requests but take no more.
    const int places = std::max(settingsOf<WebSettings>(s).web_requests, 1);
    if (static_cast<int>(web.places.size()) < places) web.places.resize(places);
    WebRequest* free = nullptr;
    int busy = 0;
    int fromAddress = 0;
    for (int i = 0; i < static_cast<int>(web.places.size()); ++i) {
        WebRequest& r = web.places[i];
        if (r.conn == 0 && !free && i < places) free = &r;
        if (r.conn != 0) ++busy;
        if (r.conn != 0 && r.address == address) ++fromAddress;
    }
    // A newcomer who finds no place is closed without an answer, and so is
    // one whose address holds its share already, or holds any at all once only
    // the reserve is left: a few silent sockets must not lock every other
    // browser out.
    if (!free) return refuseBusy(s, conn, address, "all request slots are busy");
    if (fromAddress >= webPlacesPerAddress)
        return refuseBusy(s, conn, address, "too many open requests from one address");
    if (fromAddress > 0 && places - busy <= places / webReserveShare)
        return refuseBusy(s, conn, address, "the last places are kept for other addresses");
    free->conn = conn;
    ownConnection(s, conn, "web");
    free->received.clear();
    free->started = now(s);
    free->address = address;
    // A request that never completes is closed when its time is up, even when
    // no other web traffic comes to notice it.
    if (s.platform.loop)
        s.platform.loop->runAfter(static_cast<int>(webTimeLimit * 1000) + 100,
                                  [&s] { expireWebRequests(s); });
    noteVisitor(web, address);
    ++web.httpRequests;
}

bool webData(Server& s, int conn) {
    WebRequest* r = requestOf(s, conn);
    if (!r) return false;
    const std::string arrived = s.platform.sockets->read(conn);
    expireWebRequests(s);
    if (r->conn != conn) return true; // it ran out of time
    r->received += arrived.substr(0, webRequestLimit - r->received.size());
    if (complete(*r)) answer(s, *r);
    return true;
}

bool webPeerClosed(Server& s, int conn) {
    WebRequest* r = requestOf(s, conn);
    if (!r) return false;
    releaseConnection(s, conn);
    *r = WebRequest{};
    return true;
}

void registerWeb(Server& s) {
    declareSettings(s, {
                           {.key = "web_show_sites",
                            .type = SettingType::yesNo,
                            .value = &settingOf<WebSettings, &WebSettings::web_show_sites>},
                           {.key = "web_show_email",
                            .type = SettingType::yesNo,
                            .value = &settingOf<WebSettings, &WebSettings::web_show_email>},
                           {.key = "web_chat",
                            .type = SettingType::yesNo,
                            .value = &settingOf<WebSettings, &WebSettings::web_chat>},
                           {.key = "web_chat_origins",
                            .type = SettingType::text,
                            .value = &settingOf<WebSettings, &WebSettings::web_chat_origins>},
                           {.key = "web_requests",
                            .value = &settingOf<WebSettings, &WebSettings::web_requests>},
                       });
    s.hooks.accept[webListener] = [](Server& s) { acceptWebConnection(s, webListener); };
    // The same pages over TLS: the layer decrypts, the requests are the same.
    s.hooks.accept[httpsListener] = [](Server& s) { acceptWebConnection(s, httpsListener); };
    s.hooks.connections.push_back({
        .name = "web",
        .connected = nullptr,
        .data = [](Server& s, int conn) { webData(s, conn); },
        .peerClosed = [](Server& s, int conn) { webPeerClosed(s, conn); },
        .error = nullptr,
        .hostName = nullptr,
    });
    addTickStep(s, tickRequests, "web requests", expireWebRequests);
    registerWebChat(s);
}
