// The browser chat inside the talker: a WebSocket on the web listener becomes
// a user slot that logs on, talks with telnet users, obeys the same limits and
// closes with a status; the page's files are served from the Web folder.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/files.h"
#include "core/heartbeat.h"
#include "core/shutdown.h"
#include "support/testclient.h"
#include "support/testserver.h"
#include "web/clientframe.h"
#include "web/web.h"

namespace {

// The Origin has the same host and port as the Host header, so the handshake accepts it without
// any list of allowed origins.
const std::string upgradeRequest =
    "GET /chat/socket HTTP/1.1\r\nHost: talk.test:2080\r\nOrigin: http://talk.test:2080\r\n"
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
    "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A browser's chat page, as the talker sees it: it reads the talker's frames
// and parses their JSON as the page would.
class Browser {
public:
    // When this returns, the handshake response is in head and the talker's first output has been
    // parsed. The address can be chosen because logons are limited per address. The server is kept
    // by reference and must outlive the browser.
    Browser(TestServer& t, std::string address = "10.1.1.1") : t(t) {
        conn = t.sockets.clientConnect(webListener, address);
        t.sockets.clientSend(conn, upgradeRequest);
        t.loop.runWaiting(); // the telnet answers of the page's side
        collect();
    }

    // Sends the line as one text frame with no line end added, then lets the waiting work of the
    // loop run, so that the talker's reaction is already collected when the caller looks.
    void type(const std::string& line) {
        t.sockets.clientSend(conn, frame(1, line));
        t.loop.runWaiting();
        collect();
    }
    // Sends bytes exactly as given, for broken frames and pongs. Unlike type it does not run the
    // loop.
    void send(const std::string& bytes) {
        t.sockets.clientSend(conn, bytes);
        collect();
    }
    // Moves new output into raw and takes off whatever is complete: first the HTTP head, then
    // whole frames. A frame that is only partly there stays in raw for the next call, so calling
    // this at any time is harmless.
    void collect() {
        raw += t.sockets.takeOutput(conn);
        if (!upgraded) {
            const std::size_t end = raw.find("\r\n\r\n");
            if (end == std::string::npos) return;
            head = raw.substr(0, end + 4);
            raw.erase(0, end + 4);
            upgraded = true;
        }
        // Two bytes are the shortest frame header. For 81 05 "hello" the opcode is 1, the length 5
        // and the payload starts at 2, so 7 bytes are removed. The talker's frames carry no mask,
        // so the payload follows the length directly.
        while (raw.size() >= 2) {
            const int opcode = raw[0] & 15;
            std::size_t length = static_cast<unsigned char>(raw[1]) & 127, at = 2;
            // A length of 126 means that the real one is in the next two bytes, high byte first:
            // 01 2c is 300, and the payload then starts at 4.
            if (length == 126) {
                if (raw.size() < 4) return;
                length =
                    static_cast<unsigned char>(raw[2]) << 8 | static_cast<unsigned char>(raw[3]);
                at = 4;
            }
            if (raw.size() < at + length) return;
            const std::string payload = raw.substr(at, length);
            raw.erase(0, at + length);
            // The status is the first two payload bytes, high byte first: 03 e8 is 1000. Without
            // the casts a signed char would turn e8 into a negative number and spoil the result.
            if (opcode == 8)
                closeCode = (static_cast<unsigned char>(payload[0]) << 8) |
                            static_cast<unsigned char>(payload[1]);
            else if (opcode == 9)
                ++pings;
            else if (opcode == 1)
                take(payload);
        }
    }
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this method, and
    // the test itself goes on.
    void take(const std::string& payload) {
        QJsonParseError error;
        const QJsonObject m =
            QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << payload;
        const std::string kind = m["t"].toString().toStdString();
        events.push_back(kind);
        if (kind == "text") text += m["s"].toString().toStdString();
        // The prompt is what stands after the last line end. With no line end in text, rfind gives
        // npos, and adding 1 wraps to 0, so all of the text is taken.
        if (kind == "prompt") prompts.push_back(text.substr(text.rfind('\n') + 1));
        if (kind == "echo") echoOn = m["on"].toBool();
    }
    // Empties text, so each call returns only what has arrived since the last one. Calling it for
    // its effect alone discards earlier output before a check.
    std::string takeText() {
        collect();
        return std::exchange(text, "");
    }

    TestServer& t;
    int conn = 0;
    bool upgraded = false;
    // The handshake response, the bytes not parsed yet, and the text shown since the last
    // takeText.
    std::string head, raw, text;
    // Neither list is ever cleared, so tests look at the last prompt.
    std::vector<std::string> events, prompts;
    bool echoOn = true;
    // Stays 0 until a close frame arrives, which lets a test tell an open chat from a closed one.
    int closeCode = 0;
    int pings = 0;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Bob has no account here, so his password is asked for twice. Echo must stay off until the second
// one is in, or the page would show it while it is typed.
TEST(WebChat, ABrowserUserLogsOnAndTalksWithTelnetUsers) {
    TestServer t;
    auto anna = t.login("anna");
    Browser bob(t);
    ASSERT_TRUE(has(bob.head, "HTTP/1.1 101 Switching Protocols")) << bob.head;
    EXPECT_TRUE(has(bob.takeText(), "Enter your name: "));

    bob.type("bob");
    EXPECT_FALSE(bob.echoOn); // the password field
    EXPECT_EQ(bob.prompts.back(), "Enter your password: ");
    bob.type("secret1");
    EXPECT_FALSE(bob.echoOn);
    EXPECT_EQ(bob.prompts.back(), "Please retype your password: ");
    bob.type("secret1");
    EXPECT_TRUE(bob.echoOn);
    ASSERT_GT(t.slotOf("Bob"), 0);
    EXPECT_TRUE(has(anna->takePlain(), "Entering: Bob"));
    bob.takeText();

    bob.type("hello from the browser \xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(has(anna->takePlain(), "hello from the browser \xc3\xa9t\xc3\xa9"));
    // A second browser in the room hears the same, framed once for both.
    Browser cara(t, "10.1.1.2");
    cara.type("cara");
    cara.type("secret1");
    cara.type("secret1");
    // Both browsers drop their logon text and earlier room notices here, so that the comparison
    // below sees the same single line in each.
    cara.takeText();
    bob.takeText();
    anna->type("~FRwelcome~RS, Bob");
    const std::string heard = bob.takeText();
    // The talker's colour codes reach the page as ANSI sequences: ~FR becomes ESC[31m and ~RS
    // becomes ESC[0m.
    EXPECT_TRUE(has(heard, "\x1b[31mwelcome\x1b[0m, Bob")) << heard;
    EXPECT_EQ(cara.takeText(), heard);

    anna->type(".quit");
    const std::string left = bob.takeText();
    // A browser gets the colours too, so a reset stands between the word and the name, where
    // takePlain on a telnet client gives "Leaving: Bob".
    EXPECT_TRUE(has(left, "Leaving:\x1b[0m Anna")) << left;

    bob.type(".quit");
    EXPECT_EQ(bob.closeCode, 1000);
    EXPECT_TRUE(t.sockets.closedByServer(bob.conn));
    EXPECT_EQ(t.slotOf("Bob"), 0);
}

// Bob is logged on fully in each case, because the point is what the others see: a protocol error
// must free his slot and announce his leaving just as .quit does.
TEST(WebChat, FramesThatBreakTheProtocolEndTheUserWithTheirCode) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    // The first case is built by hand with its length given: 81 02 and two letters, without the
    // mask a browser must use. In the last one 03 e9 is 1001, the browser's own code, which the
    // talker sends back.
    const Case cases[] = {
        {"unmasked", std::string("\x81\x02hi", 4), 1002},
        {"binary", frame(2, "x"), 1003},
        {"invalid UTF-8", frame(1, "\xc3("), 1007},
        {"a close", frame(8, "\x03\xe9"), 1001},
    };
    for (const Case& c : cases) {
        TestServer t;
        auto anna = t.login("anna");
        Browser bob(t);
        bob.type("bob");
        bob.type("secret1");
        bob.type("secret1");
        ASSERT_GT(t.slotOf("Bob"), 0) << c.what;
        anna->takePlain();
        bob.send(c.bytes);
        EXPECT_EQ(bob.closeCode, c.code) << c.what;
        EXPECT_TRUE(t.sockets.closedByServer(bob.conn)) << c.what;
        EXPECT_EQ(t.slotOf("Bob"), 0) << c.what;
        EXPECT_TRUE(has(anna->takePlain(), "Leaving: Bob")) << c.what;
    }
}

TEST(WebChat, BrowsersCountAgainstTheLimitsOfTelnetUsers) {
    TestServer t;
    // Ten logons from one address at once are the most, browsers or telnet.
    std::vector<std::unique_ptr<TestClient>> telnet;
    for (int i = 0; i < 5; ++i) telnet.push_back(t.connect("10.2.2.2"));
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int i = 0; i < 5; ++i) browsers.push_back(std::make_unique<Browser>(t, "10.2.2.2"));
    for (const auto& b : browsers) EXPECT_EQ(b->closeCode, 0);
    // The handshake still succeeds for the one too many, so the reason can reach the page as text
    // before the normal close.
    Browser eleventh(t, "10.2.2.2");
    EXPECT_TRUE(has(eleventh.text, "Too many connections from your site are logging on"));
    EXPECT_EQ(eleventh.closeCode, 1000);
    EXPECT_TRUE(t.sockets.closedByServer(eleventh.conn));

    // A browser that stops answering pings is dropped at the next tick.
    Browser quiet(t, "10.3.3.3");
    Browser lively(t, "10.4.4.4");
    heartbeat(t.s);
    quiet.collect();
    lively.collect();
    EXPECT_EQ(quiet.pings, 1);
    lively.send(frame(10, ""));
    // The first heartbeat pinged both. Only lively sent a pong, opcode 10, so this one pings it a
    // second time and drops quiet.
    heartbeat(t.s);
    quiet.collect();
    lively.collect();
    EXPECT_TRUE(t.sockets.closedByServer(quiet.conn));
    EXPECT_FALSE(t.sockets.closedByServer(lively.conn));
    EXPECT_EQ(lively.pings, 2);
}

TEST(WebChat, ClosingDownTellsTheBrowsersTheTalkerIsGoingAway) {
    TestServer t;
    Browser bob(t);
    bob.type("bob");
    bob.type("secret1");
    bob.type("secret1");
    ASSERT_GT(t.slotOf("Bob"), 0);
    // The code must differ from the 1000 of .quit, so that the page can tell the talker going down
    // from a user who left.
    closeDown(t.s);
    bob.collect();
    EXPECT_EQ(bob.closeCode, 1001);
    EXPECT_TRUE(t.sockets.closedByServer(bob.conn));
}

// Expects the server to close after its answer, so it suits pages and refused handshakes but not
// an accepted upgrade, which stays open.
std::string fetch(TestServer& t, const std::string& request) {
    const int conn = t.sockets.clientConnect(webListener);
    t.sockets.clientSend(conn, request);
    EXPECT_TRUE(t.sockets.closedByServer(conn)) << request;
    return t.sockets.takeOutput(conn);
}

TEST(WebChat, ThePageIsServedFromTheWebFolderAndCanBeTurnedOff) {
    TestServer t;
    makeDir(t.path("Web"));
    writeFileAtomic(t.s, t.path("Web/chat.html"), "<p>chat page</p>");
    writeFileAtomic(t.s, t.path("Web/chat.js"), "connect();");
    // The file really exists outside the Web folder. The 404 for the paths that climb out
    // therefore shows that they are refused, not that nothing was found.
    writeFileAtomic(t.s, t.path("Users/secret.js"), "no");
    struct Case {
        const char* path;
        const char* starts; // the status and type, or the error page's status
        const char* body;
    };
    // A query is ignored for /chat, and /chatter must not match merely because it starts the same.
    // The climbing path is tried both plain and with its slashes written as %2f.
    const Case cases[] = {
        {"/chat", "HTTP/1.0 200 OK\r\nContent-Type: text/html", "<p>chat page</p>"},
        {"/chat/", "HTTP/1.0 200 OK\r\nContent-Type: text/html", "<p>chat page</p>"},
        {"/chat?x=1", "HTTP/1.0 200 OK\r\nContent-Type: text/html", "<p>chat page</p>"},
        {"/chat/chat.js", "HTTP/1.0 200 OK\r\nContent-Type: text/javascript", "connect();"},
        {"/chat/missing.css", "HTTP/1.0 404", "<H1> Error </H1>"},
        {"/chat/../Users/secret.js", "HTTP/1.0 404", "<H1> Error </H1>"},
        {"/chat/..%2fUsers%2fsecret.js", "HTTP/1.0 404", "<H1> Error </H1>"},
        {"/chat/chat.exe", "HTTP/1.0 404", "<H1> Error </H1>"},
        {"/chatter", "HTTP/1.0 404", "<H1> Error </H1>"},
    };
    for (const Case& c : cases) {
        const std::string answer = fetch(t, std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.starts)) << c.path << "\n" << answer;
        EXPECT_TRUE(answer.ends_with(c.body) || has(answer, c.body)) << c.path << "\n" << answer;
    }
    // The socket's head is read whole, and a refused handshake gets its status.
    EXPECT_TRUE(fetch(t, "GET /chat/socket HTTP/1.1\r\nHost: x\r\n\r\n")
                    .starts_with("HTTP/1.1 400 Bad Request"));

    featureState<WebSettings>(t.s).web_chat = false;
    EXPECT_TRUE(fetch(t, "GET /chat HTTP/1.1\r\n\r\n").starts_with("HTTP/1.0 404"));
    // With the chat off, the same request that opens a socket elsewhere gets the ordinary HTTP/1.0
    // error page instead of a handshake answer.
    EXPECT_TRUE(fetch(t, upgradeRequest).starts_with("HTTP/1.0 404"));
    // None of these requests may have taken user slot 1. The slot count is checked first so that
    // users[1] is read only when slots exist.
    EXPECT_EQ(slotCount(t.s) > 0 ? t.s.users[1].inUse : false, false);
}

} // namespace
