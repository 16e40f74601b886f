// Failures of real loopback connections reach the server as error events,
// whichever socket layer carries them: a connect to a port where nobody
// listens, and a peer that resets a connection after it was accepted.
#include "platform/qtsockets.h"
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The name ends up in the test's own name, so it must be unique and made of letters and digits.
// The factory gives each test a layer of its own.
struct Layer {
    const char* name;
    std::function<std::unique_ptr<SocketLayer>()> make;
};

// GoogleTest finds this by argument-dependent lookup and calls it when it prints the parameter;
// without it the report would show the raw bytes of the struct.
void PrintTo(const Layer& layer, std::ostream* out) {
    *out << layer.name;
}

// An entry added here runs each test of the suite once more, against that layer.
const Layer layers[] = {
    {"qt", [] { return std::make_unique<QtSocketLayer>(); }},
};

// Notes each connection's events in order; takes every waiting connection.
struct Events : SocketEvents {
    explicit Events(SocketLayer& layer) : layer(layer) {}
    void onConnectionWaiting(int listener) override {
        // Only a positive number is a connection, so a failed accept leaves accepted alone and
        // back() names a real one.
        if (int conn = layer.accept(listener); conn > 0) accepted.push_back(conn);
    }
    void onConnected(int conn) override { note(conn, "connected"); }
    void onData(int conn) override {
        layer.read(conn);
        note(conn, "data");
    }
    void onPeerClosed(int conn) override { note(conn, "closed"); }
    void onError(int conn) override { note(conn, "error"); }
    void onHostName(int, const std::string&) override {}
    // The entry is the number, one space and the kind, such as "5 error". saw() and of() build the
    // same form to find it again.
    void note(int conn, const char* kind) { seen.push_back(std::to_string(conn) + " " + kind); }
    bool saw(int conn, const char* kind) const {
        const std::string event = std::to_string(conn) + " " + kind;
        for (const std::string& e : seen)
            if (e == event) return true;
        return false;
    }
    // The kinds for one connection, in order.
    std::vector<std::string> of(int conn) const {
        std::vector<std::string> kinds;
        // The space belongs to the prefix: without it, asking for connection 1 would also match
        // "12 error".
        const std::string prefix = std::to_string(conn) + " ";
        for (const std::string& e : seen)
            if (e.rfind(prefix, 0) == 0) kinds.push_back(e.substr(prefix.size()));
        return kinds;
    }
    SocketLayer& layer;
    std::vector<int> accepted;
    std::vector<std::string> seen;
};

// A loopback port that nobody listens on.
int closedPort() {
    // The socket is bound but never put into listening, so a connect to its port is refused. Port
    // 0 in the zeroed address lets the kernel choose a free one, and getsockname reads back which.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class SocketErrors : public ::testing::TestWithParam<Layer> {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
    void SetUp() override { layer->setEvents(&events); }

    // Must stay above events, whose initializer dereferences it: members are initialized in the
    // order of their declaration.
    std::unique_ptr<SocketLayer> layer = GetParam().make();
    Events events{*layer};
};

TEST_P(SocketErrors, ARefusedConnectIsAnError) {
    const int conn = layer->connectTo("127.0.0.1", static_cast<std::uint16_t>(closedPort()));
    // The number is valid although the connect will fail, since the failure arrives later as
    // events for that number.
    ASSERT_GT(conn, 0);
    // Waits for the close, which comes last, so that the whole sequence is there to compare.
    ASSERT_TRUE(runUntil([&] { return events.saw(conn, "closed"); }));
    EXPECT_EQ(events.of(conn), (std::vector<std::string>{"error", "closed"}));
    EXPECT_FALSE(layer->isConnected(conn));
}

TEST_P(SocketErrors, AResetAfterAcceptIsAnErrorAndAnOrderlyCloseIsNot) {
    ASSERT_TRUE(layer->listen(telnetListener, 0));
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(layer->listenerPort(telnetListener));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Counting after connect() is not too late: the kernel completes the connection by itself,
        // but the layer takes it only when runUntil turns the event loop.
        const std::size_t before = events.accepted.size();
        ASSERT_TRUE(runUntil([&] { return events.accepted.size() > before; }));
        const int conn = events.accepted.back();
        if (reset) {
            linger abort{1, 0}; // closing with no linger time sends a reset
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(fd);
        ASSERT_TRUE(runUntil([&] { return events.saw(conn, "closed"); }));
        // Both ways of closing end in "closed"; only the reset has an "error" before it.
        const std::vector<std::string> expected = reset
                                                      ? std::vector<std::string>{"error", "closed"}
                                                      : std::vector<std::string>{"closed"};
        EXPECT_EQ(events.of(conn), expected);
        layer->release(conn);
    }
}

// The last part of each test's name comes from the layer, as in
// Layers/SocketErrors.ARefusedConnectIsAnError/qt.
INSTANTIATE_TEST_SUITE_P(Layers, SocketErrors, ::testing::ValuesIn(layers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
