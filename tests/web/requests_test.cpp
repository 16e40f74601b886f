// Web requests through the socket layer: routing by path, reading the request
// line, the request places and their shares, the time limit and the activity
// counters.
#include <gtest/gtest.h>

#include "core/heartbeat.h"
#include "support/testserver.h"
#include "web/web.h"

namespace {

std::string response(bool found, const std::string& page) {
    return std::string(found ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
           "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Sends a whole request and returns what came back before the server closed.
std::string fetch(TestServer& t, const std::string& request, const std::string& from = "10.0.0.1") {
    const int conn = t.sockets.clientConnect(webListener, from);
    EXPECT_GT(conn, 0);
    t.sockets.clientSend(conn, request);
    EXPECT_TRUE(t.sockets.closedByServer(conn)) << request;
    EXPECT_TRUE(t.sockets.released(conn)) << request;
    return t.sockets.takeOutput(conn);
}

TEST(WebRequests, PathSelectsThePage) {
    TestServer t;
    auto anna = t.login("anna");
    t.makeAccount("bob", 2);
    struct Case {
        const char* path;
        int page; // 0 index, 1 who, 2 list, 3 Anna, 4 Bob, 5 not found, 6 error
    };
    const Case cases[] = {
        {"/", 0},      {"//", 0},       {"/who", 1},      {"/WHO", 1},     {"/who/", 1},
        {"/Who/", 1},  {"/examine", 2}, {"/EXAMINE/", 2}, {"/&anna", 3},   {"/&ANNA", 3},
        {"/&bob", 4},  {"/&bob/", 5},   {"/&nobody", 5},  {"/&../bob", 5}, {"/&", 6},
        {"/who//", 6}, {"/whom", 6},    {"/who?x=1", 6},  {"", 6},         {"/&abcdefghijkl", 6},
    };
    for (const Case& c : cases) {
        const std::string pages[] = {indexPage(t.s),       whoPage(t.s),
                                     userListPage(t.s),    userPage(t.s, "anna"),
                                     userPage(t.s, "bob"), userPage(t.s, "nobody"),
                                     errorPage(t.s)};
        EXPECT_EQ(fetch(t, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n"),
                  response(c.page != 6, pages[c.page]))
            << c.path;
    }
    // Only the path counts: any method, no version, the line end alone.
    EXPECT_EQ(fetch(t, "HEAD /who\n"), response(true, whoPage(t.s)));
    EXPECT_EQ(fetch(t, "GET\r\n"), response(false, errorPage(t.s)));
}

TEST(WebRequests, RequestIsReadUntilItsFirstLineOrTheSizeLimit) {
    TestServer t;
    const int conn = t.sockets.clientConnect(webListener);
    t.sockets.clientSend(conn, "GET /wh");
    t.sockets.clientSend(conn, "o HTTP/1.1");
    EXPECT_EQ(t.sockets.takeOutput(conn), "");
    EXPECT_FALSE(t.sockets.closedByServer(conn));
    t.sockets.clientSend(conn, "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), response(true, whoPage(t.s)));
    EXPECT_TRUE(t.sockets.closedByServer(conn));

    // A line that never ends is answered once the limit is reached.
    const int endless = t.sockets.clientConnect(webListener);
    t.sockets.clientSend(endless, "GET /" + std::string(webRequestLimit - 100, 'a'));
    EXPECT_FALSE(t.sockets.closedByServer(endless));
    t.sockets.clientSend(endless, std::string(200, 'a'));
    EXPECT_EQ(t.sockets.takeOutput(endless), response(false, errorPage(t.s)));
    EXPECT_TRUE(t.sockets.closedByServer(endless));
}

TEST(WebRequests, RequestThatNeverCompletesIsClosedUnanswered) {
    struct Case {
        const char* what;
        double clockChange;
        int by; // 0 the heartbeat, 1 the next data that arrives, 2 the request's own timer
    };
    const Case cases[] = {
        {"heartbeat after the limit", webTimeLimit, 0},
        {"data after the limit", webTimeLimit + 1, 1},
        {"clock set back", -3600, 0},
        {"its own timer", webTimeLimit, 2},
    };
    for (const Case& c : cases) {
        TestServer t;
        const int conn = t.sockets.clientConnect(webListener);
        t.sockets.clientSend(conn, "GET /who");
        t.clock.advance(webTimeLimit - 1);
        heartbeat(t.s);
        EXPECT_FALSE(t.sockets.closedByServer(conn)) << c.what;
        t.clock.advance(c.clockChange - (webTimeLimit - 1));
        if (c.by == 0)
            heartbeat(t.s);
        else if (c.by == 1)
            t.sockets.clientSend(conn, " HTTP/1.0\r\n");
        else
            t.loop.runWaiting();
        EXPECT_TRUE(t.sockets.closedByServer(conn)) << c.what;
        EXPECT_TRUE(t.sockets.released(conn)) << c.what;
        EXPECT_EQ(t.sockets.takeOutput(conn), "") << c.what;
    }
}

TEST(WebRequests, AtMostTheSettingsNumberAreServedAtOnce) {
    constexpr int places = 5;
    TestServer t("web_requests = 5\r\n");
    std::vector<int> open;
    auto from = [](int i) { return "10.0.0." + std::to_string(i); };
    for (int i = 0; i < places; ++i) open.push_back(t.sockets.clientConnect(webListener, from(i)));
    const int sixth = t.sockets.clientConnect(webListener, from(places));
    ASSERT_GT(sixth, 0);
    EXPECT_TRUE(t.sockets.closedByServer(sixth));
    EXPECT_EQ(t.sockets.takeOutput(sixth), "");
    EXPECT_EQ(webState(t.s).httpRequests, places);

    // A finished request and a caller who went away each free an element.
    t.sockets.clientSend(open[0], "GET / HTTP/1.0\r\n");
    t.sockets.clientClose(open[1]);
    EXPECT_TRUE(t.sockets.released(open[1]));
    EXPECT_EQ(fetch(t, "GET /who HTTP/1.0\r\n"), response(true, whoPage(t.s)));
    EXPECT_EQ(fetch(t, "GET /who HTTP/1.0\r\n"), response(true, whoPage(t.s)));
    for (int i = 0; i < 2; ++i) open.push_back(t.sockets.clientConnect(webListener, from(i + 7)));
    EXPECT_TRUE(t.sockets.closedByServer(t.sockets.clientConnect(webListener, from(9))));

    // Slow callers cannot hold the elements past the time limit.
    t.clock.advance(webTimeLimit);
    EXPECT_EQ(fetch(t, "GET /who HTTP/1.0\r\n"), response(true, whoPage(t.s)));
    for (std::size_t i = 2; i < open.size(); ++i) EXPECT_TRUE(t.sockets.released(open[i]));

    // The telnet port is not affected by any of it.
    auto anna = t.login("anna");
    EXPECT_GT(t.slotOf("Anna"), 0);
}

// Two silent sockets from each of three addresses once held every place.
TEST(WebRequests, SilentSocketsFromAFewAddressesLeaveTheRestServed) {
    TestServer t;
    for (int a = 1; a <= 3; ++a) {
        const std::string address = "10.0.0." + std::to_string(a);
        for (int i = 0; i < webPlacesPerAddress; ++i)
            EXPECT_FALSE(t.sockets.closedByServer(t.sockets.clientConnect(webListener, address)));
        // Its share is kept: one more from the same address is turned away.
        EXPECT_TRUE(t.sockets.closedByServer(t.sockets.clientConnect(webListener, address)));
    }
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(fetch(t, "GET /who HTTP/1.0\r\n", "10.0.9.9"), response(true, whoPage(t.s)));
}

// A browser keeps several connections to one host open, some of them idle.
TEST(WebRequests, ABrowsersSixConnectionsAreAllServed) {
    TestServer t;
    std::vector<int> open;
    for (int i = 0; i < 6; ++i) open.push_back(t.sockets.clientConnect(webListener, "10.0.0.1"));
    for (const int conn : open) EXPECT_FALSE(t.sockets.closedByServer(conn));
}

TEST(WebRequests, TheLastPlacesAreKeptForAddressesThatHoldNone) {
    TestServer t("web_requests = 8\r\n"); // two places kept
    const std::pair<const char*, bool> arrivals[] = {
        {"10.0.0.1", true}, {"10.0.0.1", true},  {"10.0.0.2", true},  {"10.0.0.2", true},
        {"10.0.0.3", true}, {"10.0.0.4", true},  {"10.0.0.4", false}, // two free: the reserve
        {"10.0.0.5", true}, {"10.0.0.3", false},                      // one free
        {"10.0.0.6", true}, {"10.0.0.7", false},                      // none free
    };
    for (const auto& [address, served] : arrivals) {
        const int conn = t.sockets.clientConnect(webListener, address);
        ASSERT_GT(conn, 0);
        EXPECT_EQ(!t.sockets.closedByServer(conn), served) << address;
    }
}

TEST(WebRequests, CountersAndVisitors) {
    TestServer t;
    for (int i = 0; i < 3; ++i) fetch(t, "GET / HTTP/1.0\r\n", "10.0.0.1");
    fetch(t, "GET /who HTTP/1.0\r\n", "10.0.0.2");
    fetch(t, "GET / HTTP/1.0\r\n", "10.0.0.1");
    WebState& web = webState(t.s);
    EXPECT_EQ(web.httpRequests, 5);
    EXPECT_EQ(web.httpConnections, 2);
    EXPECT_EQ(web.webVisitors, (std::deque<std::string>{"10.0.0.1", "10.0.0.2"}));

    // The connections counter wraps past 32499; a full list gives up its oldest.
    web.httpConnections = 32499;
    web.webVisitors.clear();
    for (std::size_t i = 0; i < webVisitorCapacity; ++i)
        web.webVisitors.push_back("192.168.0." + std::to_string(i));
    fetch(t, "GET / HTTP/1.0\r\n", "10.0.0.3");
    EXPECT_EQ(web.httpConnections, 0);
    EXPECT_EQ(web.webVisitors.size(), webVisitorCapacity);
    EXPECT_EQ(web.webVisitors.front(), "192.168.0.1");
    EXPECT_EQ(web.webVisitors.back(), "10.0.0.3");
    EXPECT_EQ(web.httpRequests, 6);
}

} // namespace
