/*
 * Runs one set of tests over real loopback connections against each socket layer that the platform
 * offers. The fixture joins a layer, a Recorder that the layer reports to, and a listener on a
 * port the kernel chose. A test plays the far end, mostly with a QTcpSocket, and calls the layer
 * directly for the server's side. It then turns the event loop with runUntil until the recorder or
 * the received text meets a condition, and checks what was noted. Waiting on conditions instead of
 * fixed times matters, because TCP may split or join the bytes at will.
 */
#include "platform/qtsockets.h"
#ifdef __linux__
#include "platform/epollsockets.h"
#endif
#include "support/qtapp.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// Plays the server: takes every waiting connection (unless told not to), reads
// whatever arrives, and notes every event in order.
struct Recorder : SocketEvents {
    struct Event {
        std::string kind;
        int conn;
    };

    explicit Recorder(SocketLayer& layer) : layer(layer) {}

    // Counts the event even when autoAccept is off, so a test can wait until a connection is
    // queued and then take it with acceptOne or turn it away with refuse.
    void onConnectionWaiting(int listener) override {
        ++waitingEvents;
        if (autoAccept) acceptOne(listener);
    }
    void onConnected(int conn) override { note("connected", conn); }
    // The hook runs last because it may close and release the connection; nothing here touches
    // conn after it.
    void onData(int conn) override {
        note("data", conn);
        received[conn] += layer.read(conn);
        if (afterData) afterData(conn);
    }
    void onPeerClosed(int conn) override { note("closed", conn); }
    void onError(int conn) override { note("error", conn); }
    void onHostName(int conn, const std::string& name) override {
        note("host", conn);
        hostNames[conn] = name;
    }

    // Hands on the layer's answer unchanged, so a caller sees a failure as a number that is not
    // positive, while accepted holds real connections only.
    int acceptOne(int listener) {
        const int conn = layer.accept(listener);
        if (conn > 0) accepted.push_back(conn);
        return conn;
    }
    void note(const char* kind, int conn) { events.push_back({kind, conn}); }
    bool saw(const std::string& kind, int conn) const { return count(kind, conn) > 0; }
    int count(const std::string& kind, int conn) const {
        int n = 0;
        // Each comparison adds 0 or 1.
        for (const Event& e : events) n += e.kind == kind && e.conn == conn;
        return n;
    }
    // The kinds of event for one connection, in order; host answers left out,
    // as they may come at any point.
    std::vector<std::string> kindsFor(int conn) const {
        std::vector<std::string> kinds;
        // Neighbouring repeats are folded into one, as a text may arrive in several pieces: data,
        // data, closed becomes data, closed. Folding would also hide a close reported twice, so
        // tests that care about that check count() as well.
        for (const Event& e : events)
            if (e.conn == conn && e.kind != "host" && (kinds.empty() || kinds.back() != e.kind))
                kinds.push_back(e.kind);
        return kinds;
    }

    SocketLayer& layer;
    bool autoAccept = true;
    // Empty unless a test sets it; onData checks for that before the call.
    std::function<void(int)> afterData;
    int waitingEvents = 0;
    std::vector<int> accepted;
    std::vector<Event> events;
    std::map<int, std::string> received;
    std::map<int, std::string> hostNames;
};

// The lines are numbered so that a piece lost, doubled or out of place changes the text. The loop
// runs until there is at least enough, then the text is cut to exactly the size asked for, mostly
// in the middle of a line.
std::string bigText(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + " of a long text\r\n";
    text.resize(size);
    return text;
}

// Reads what the client has been sent until the condition holds.
bool readUntil(QTcpSocket& client, std::string& into, const std::function<bool()>& done) {
    // The text is appended, never cleared, so one string can collect over several calls. The
    // condition is tested after the read and sees the newest bytes.
    return runUntil([&] {
        into += client.readAll().toStdString();
        return done();
    });
}

// Reads what each client has been sent until done(i) holds for every one.
bool readEachUntil(std::vector<std::unique_ptr<QTcpSocket>>& sockets, std::vector<std::string>& got,
                   const std::function<bool(int)>& done) {
    return runUntil([&] {
        bool all = true;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            got[i] += sockets[i]->readAll().toStdString();
            // done(i) stands before "&& all" so that it is asked for each client, even after one
            // has said no. The loop has no early exit either: each socket is read on each pass,
            // and a slow client does not keep the others from being drained. got needs an entry
            // for each socket beforehand.
            all = done(static_cast<int>(i)) && all;
        }
        return all;
    });
}

// Every test runs against each socket layer the platform has.
template <typename Layer> class SocketLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }

    void SetUp() override {
        // The recorder is set before the layer listens, so that no waiting connection goes
        // unreported. Port 0 makes the kernel pick a free port, which listenerPort then tells.
        layer.setEvents(&server);
        ASSERT_TRUE(layer.listen(telnetListener, 0));
        port = layer.listenerPort(telnetListener);
    }

    // Connects a client and waits until the server has taken it.
    int connectClient(QTcpSocket& client) {
        // Taken before the connect, so that an earlier connection cannot satisfy the wait. Returns
        // -1 when the server has not taken the client in time.
        const std::size_t before = server.accepted.size();
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!runUntil([&] { return server.accepted.size() > before; })) return -1;
        return server.accepted.back();
    }

    // Connects clients and notes the server's number for each of them.
    void connectClients(std::vector<std::unique_ptr<QTcpSocket>>& sockets,
                        std::vector<int>& conns) {
        // Clients connect one at a time, which is what makes conns[i] the server's number for
        // sockets[i]. A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        for (auto& socket : sockets) {
            const int conn = connectClient(*socket);
            ASSERT_GT(conn, 0);
            conns.push_back(conn);
        }
    }

    Layer layer;
    Recorder server{layer};
    std::uint16_t port = 0;
};

#ifdef __linux__
// The epoll layer as on a kernel without io_uring: one send per connection.
class PlainEpollSocketLayer : public EpollSocketLayer {
public:
    // The choice is made in a default constructor because the fixture, and one test's second
    // layer, create the type without arguments.
    PlainEpollSocketLayer() : EpollSocketLayer(Sends::plain) {}
};
using Layers = ::testing::Types<QtSocketLayer, EpollSocketLayer, PlainEpollSocketLayer>;
#else
using Layers = ::testing::Types<QtSocketLayer>;
#endif
// The fixture is a template, so the tests must reach its members through this->.
TYPED_TEST_SUITE(SocketLayerTest, Layers);

TYPED_TEST(SocketLayerTest, CarriesDataBothWaysWholeAndInOrder) {
    EXPECT_NE(this->port, 0);
    EXPECT_TRUE(this->layer.isListening(telnetListener));
    QTcpSocket client;
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    EXPECT_TRUE(this->layer.isConnected(conn));
    EXPECT_EQ(this->layer.peerAddress(conn), "127.0.0.1");

    client.write("hello ");
    client.write("world\r\n");
    // The two writes may arrive as one data event or several, so the wait is for bytes: "hello "
    // is 6 and "world\r\n" is 7, together 13.
    ASSERT_TRUE(runUntil([&] { return this->server.received[conn].size() >= 13; }));
    EXPECT_EQ(this->server.received[conn], "hello world\r\n");

    const std::string upload = bigText(100 * 1024);
    client.write(upload.data(), static_cast<qint64>(upload.size()));
    ASSERT_TRUE(runUntil([&] { return this->server.received[conn].size() >= 13 + upload.size(); }));
    EXPECT_EQ(this->server.received[conn], "hello world\r\n" + upload);

    // More than the kernel takes at once, so the rest waits for room.
    const std::string download = bigText(6 * 1024 * 1024);
    // The short lines around the long one show that order holds while the middle is stuck: "last"
    // must wait behind what the kernel has not yet taken.
    ASSERT_TRUE(this->layer.write(conn, "first\r\n"));
    ASSERT_TRUE(this->layer.write(conn, download));
    ASSERT_TRUE(this->layer.write(conn, "last\r\n"));
    const std::string expected = "first\r\n" + download + "last\r\n";
    std::string got;
    ASSERT_TRUE(readUntil(client, got, [&] { return got.size() >= expected.size(); }));
    EXPECT_EQ(got, expected);
}

TYPED_TEST(SocketLayerTest, APeerThatReadsNothingIsDroppedOnceItsQueueIsFull) {
    QTcpSocket client;
    // With its own buffer limited to 1024 bytes the client soon stops emptying the kernel's, and
    // what the server writes piles up in the layer.
    client.setReadBufferSize(1024);
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    const std::string chunk = bigText(1024 * 1024);
    bool refused = false;
    // The event loop does not turn between these writes. The loop ends at the first refusal, or
    // after 64 MiB, when the layer has shown no limit and the check below fails.
    for (int i = 0; i < 64 && !refused; ++i) refused = !this->layer.write(conn, chunk);
    EXPECT_TRUE(refused);
    ASSERT_TRUE(runUntil([&] { return this->server.saw("closed", conn); }));
    EXPECT_FALSE(this->layer.isConnected(conn));
    // kindsFor would fold two closes into one, so the number of events is counted.
    EXPECT_EQ(this->server.count("closed", conn), 1);
    this->layer.release(conn);
}

TYPED_TEST(SocketLayerTest, ReportsTheLastDataBeforeThePeerClose) {
    QTcpSocket client;
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    client.write("quit\r\n");
    client.disconnectFromHost();
    // The close is the last event expected, so once it is seen the data before it must have been
    // read.
    ASSERT_TRUE(runUntil([&] { return this->server.saw("closed", conn); }));
    EXPECT_EQ(this->server.received[conn], "quit\r\n");
    EXPECT_EQ(this->server.kindsFor(conn), (std::vector<std::string>{"data", "closed"}));
    EXPECT_EQ(this->server.count("closed", conn), 1);
    EXPECT_FALSE(this->layer.isConnected(conn));
    // After the peer's close the number still belongs to this connection until release, but writes
    // to it answer false.
    EXPECT_FALSE(this->layer.write(conn, "too late"));
    this->layer.release(conn);
}

TYPED_TEST(SocketLayerTest, ReportsWhatHappenedWhileTheConnectionWaited) {
    this->server.autoAccept = false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, this->port);
    ASSERT_TRUE(runUntil([&] { return this->server.waitingEvents == 1; }));
    // Both the text and the close happen before the server has accepted, so the layer must report
    // them afterwards although nothing new arrives.
    client.write("early\r\n");
    client.disconnectFromHost();
    ASSERT_TRUE(runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));

    const int conn = this->server.acceptOne(telnetListener);
    ASSERT_GT(conn, 0);
    EXPECT_EQ(this->layer.peerAddress(conn), "127.0.0.1");
    // The caller learns the number only from the return value, so an event sent from inside
    // accept() would name a connection it does not know yet.
    EXPECT_TRUE(this->server.kindsFor(conn).empty()) << "no event inside accept()";
    ASSERT_TRUE(runUntil([&] { return this->server.saw("closed", conn); }));
    EXPECT_EQ(this->server.received[conn], "early\r\n");
    EXPECT_EQ(this->server.kindsFor(conn), (std::vector<std::string>{"data", "closed"}));
}

TYPED_TEST(SocketLayerTest, TheServerMayEndAConnectionFromInsideItsOwnEvent) {
    this->server.afterData = [&](int conn) {
        // A line may come in pieces. received keeps what came before, so the handler acts once the
        // whole "quit" line is there.
        if (this->server.received[conn].find("quit\r\n") == std::string::npos) return;
        this->layer.write(conn, "Bye\r\n");
        this->layer.close(conn);
        // The release follows the close at once, inside the layer's own data event. The layer must
        // cope with losing the connection there and still deliver the "Bye" that was queued.
        this->layer.release(conn);
    };
    QTcpSocket client;
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    client.write("quit\r\n");
    std::string got;
    ASSERT_TRUE(readUntil(client, got,
                          [&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    got += client.readAll().toStdString();
    EXPECT_EQ(got, "Bye\r\n");
    // A close that the server itself asked for is not reported back to it as the peer's.
    EXPECT_FALSE(this->server.saw("closed", conn));
}

TYPED_TEST(SocketLayerTest, CloseSendsEverythingQueuedThenCloses) {
    QTcpSocket client;
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    const std::string goodbye = bigText(100 * 1024);
    ASSERT_TRUE(this->layer.write(conn, goodbye));
    this->layer.close(conn);
    // Marks where the close fell in the event list, so that the loop below looks only at what came
    // later.
    const std::size_t eventsAtClose = this->server.events.size();
    EXPECT_FALSE(this->layer.isConnected(conn));
    EXPECT_FALSE(this->layer.write(conn, "more"));

    std::string got;
    ASSERT_TRUE(readUntil(client, got,
                          [&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    got += client.readAll().toStdString();
    EXPECT_EQ(got, goodbye);
    // The raw list is searched, not kindsFor, because a late host name answer would also be an
    // event after the close and kindsFor leaves those out.
    for (std::size_t i = eventsAtClose; i < this->server.events.size(); ++i)
        EXPECT_NE(this->server.events[i].conn, conn)
            << this->server.events[i].kind << " after close";
    this->layer.release(conn);
}

// A line to more connections than a flush sends on one thread, one of them
// closed straight after: every client gets its own line whole, and the closed
// one gets it before the close.
TYPED_TEST(SocketLayerTest, ABroadcastReachesEveryConnectionWithItsOwnLine) {
    constexpr int clients = 150;
    std::vector<std::unique_ptr<QTcpSocket>> sockets(clients);
    for (auto& socket : sockets) socket = std::make_unique<QTcpSocket>();
    std::vector<int> conns;
    ASSERT_NO_FATAL_FAILURE(this->connectClients(sockets, conns));
    // That makes 450 writes with no turn of the event loop between them, so each connection has
    // three lines to send when the loop next runs.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < clients; ++i)
            ASSERT_TRUE(this->layer.write(conns[i], "round " + std::to_string(round) + " to " +
                                                        std::to_string(i) + "\r\n"));
    // Closed with its three lines just written; it must get them all before it sees the end.
    this->layer.close(conns[7]);
    std::vector<std::string> got(clients);
    const auto expected = [](int i) {
        std::string text;
        for (int round = 0; round < 3; ++round)
            text += "round " + std::to_string(round) + " to " + std::to_string(i) + "\r\n";
        return text;
    };
    // Having the text is enough for the others, but client 7 must also see its connection end.
    ASSERT_TRUE(readEachUntil(sockets, got, [&](int i) {
        return got[i].size() >= expected(i).size() &&
               (i != 7 || sockets[7]->state() == QAbstractSocket::UnconnectedState);
    }));
    for (int i = 0; i < clients; ++i) EXPECT_EQ(got[i], expected(i)) << "client " << i;
    this->layer.release(conns[7]);
}

// A room's line is written to each listener from one buffer, which the
// layer may keep once for all of them. The buffer changing between writes,
// a line too big for the kernel to take at once, a line of a listener's own
// queued behind it and a close straight after must all come out as written.
TYPED_TEST(SocketLayerTest, ALineWrittenToManyFromOneBufferReachesEachAsWritten) {
    constexpr int clients = 150;
    constexpr int bigTo = 4;
    std::vector<std::unique_ptr<QTcpSocket>> sockets(clients);
    for (int i = 0; i < clients; ++i) {
        sockets[i] = std::make_unique<QTcpSocket>();
        // A small window, so that the kernel takes only part of the big line.
        if (i < bigTo)
            sockets[i]->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    }
    std::vector<int> conns;
    ASSERT_NO_FATAL_FAILURE(this->connectClients(sockets, conns));
    // This one string is passed to each write of the first line, so the layer sees the same
    // address again and again.
    std::string line = "the first half hears this\r\n";
    const std::string firstHalf = line;
    const std::string secondHalf = "THE OTHER HALF HEARS THAT\r\n";
    // With equal sizes the replacement below changes the bytes in place and keeps both address and
    // length. A layer that knew a shared buffer by those two alone would send the second half the
    // wrong line.
    ASSERT_EQ(firstHalf.size(), secondHalf.size());
    for (int i = 0; i < clients; ++i) {
        // Clients 0 to 74 are written the first text, clients 75 to 149 the second.
        if (i == clients / 2) line.replace(0, line.size(), secondHalf);
        ASSERT_TRUE(this->layer.write(conns[i], line));
    }
    // More lines in the same turn, one of them to all but one.
    constexpr int missed = 120;
    const std::string more = "and then this\r\n";
    const std::string last = "and last\r\n";
    for (int i = 0; i < clients; ++i)
        if (i != missed) ASSERT_TRUE(this->layer.write(conns[i], more));
    for (int i = 0; i < clients; ++i) ASSERT_TRUE(this->layer.write(conns[i], last));
    // What client i should have so far. Client 3 gets the first text, "and then this" and "and
    // last"; client 120 gets the second text and "and last" only.
    const auto firstTurn = [&](int i) {
        return (i < clients / 2 ? firstHalf : secondHalf) + (i != missed ? more : "") + last;
    };
    std::vector<std::string> got(clients);
    const auto readAll = [&](const std::function<bool(int)>& done) {
        return readEachUntil(sockets, got, done);
    };
    // Waiting for everyone empties the queues, so that the big line does not join what is left of
    // the first turn.
    ASSERT_TRUE(readAll([&](int i) { return got[i].size() >= firstTurn(i).size(); }));
    // A new turn: the big line is the first each of its connections queues,
    // and more than the kernel takes at once.
    const std::string big = bigText(6 * 1024 * 1024);
    for (int i = 0; i < bigTo; ++i) ASSERT_TRUE(this->layer.write(conns[i], big));
    // Once part of it is out, the rest waits behind what comes next.
    ASSERT_TRUE(readAll([&](int i) { return i != 1 || got[i].size() > firstTurn(i).size(); }));
    const auto own = [](int i) { return "to " + std::to_string(i) + " alone\r\n"; };
    for (int i = 0; i < clients; ++i) ASSERT_TRUE(this->layer.write(conns[i], own(i)));
    // Client 1 is closed with most likely much of the big line still queued, client 100 with just
    // its own short line. Both must get everything before the end.
    this->layer.close(conns[1]);
    this->layer.close(conns[100]);

    const auto expected = [&](int i) {
        return firstTurn(i) + (i < bigTo ? big : "") + own(i);
    };
    ASSERT_TRUE(readAll([&](int i) {
        return got[i].size() >= expected(i).size() &&
               ((i != 1 && i != 100) || sockets[i]->state() == QAbstractSocket::UnconnectedState);
    }));
    for (int i = 0; i < clients; ++i) EXPECT_EQ(got[i], expected(i)) << "client " << i;
    this->layer.release(conns[1]);
    this->layer.release(conns[100]);
}

// Held writes go later, together, but never out of order and never lost: an
// ordinary write to the connection takes them along, releaseHeld sends the
// rest, and what nobody releases goes by itself after a moment. A layer that
// does not gather writes sends them at once.
TYPED_TEST(SocketLayerTest, HeldWritesWaitButKeepTheirOrderAndAreNeverLost) {
    // The Qt layer sends held writes at once, so for it the checks that a line is still waiting do
    // not apply.
    constexpr bool gathers = !std::is_same_v<TypeParam, QtSocketLayer>;
    constexpr int clients = 40;
    constexpr int own = 3;    // written an ordinary line after the held one
    constexpr int closed = 5; // closed while its line is held
    std::vector<std::unique_ptr<QTcpSocket>> sockets(clients);
    for (auto& socket : sockets) socket = std::make_unique<QTcpSocket>();
    std::vector<int> conns;
    ASSERT_NO_FATAL_FAILURE(this->connectClients(sockets, conns));
    std::vector<std::string> got(clients);
    const auto readFor = [&](int ms) {
        // A condition that is never true makes runUntil turn the loop for the full time given.
        runUntil([] { return false; }, ms);
        for (int i = 0; i < clients; ++i) got[i] += sockets[i]->readAll().toStdString();
    };
    const auto readUntilAll = [&](const std::function<bool(int)>& done) {
        return readEachUntil(sockets, got, done);
    };
    const std::string first = "Entering: one\r\n";
    const std::string second = "Entering: two\r\n";
    // Holding is switched on only around these writes and off again afterwards; the lines stay
    // held all the same. A skip of -1 matches no client. The write stands before "&& written" so
    // that one failure does not keep the others from being written to.
    const auto writeHeld = [&](const std::string& line, int skip) {
        this->layer.holdWrites(true);
        bool written = true;
        for (int i = 0; i < clients; ++i)
            if (i != skip) written = this->layer.write(conns[i], line) && written;
        this->layer.holdWrites(false);
        EXPECT_TRUE(written);
    };
    // Taken before the first held write, so the time measured later is never shorter than the time
    // the lines were held.
    const auto heldAt = std::chrono::steady_clock::now();
    writeHeld(first, -1);
    writeHeld(second, -1);
    ASSERT_TRUE(this->layer.write(conns[own], "to three alone\r\n"));
    this->layer.close(conns[closed]);
    const std::string both = first + second;
    // The ordinary line takes the held ones along, and the close sends them.
    ASSERT_TRUE(readUntilAll([&](int i) {
        return (gathers && i != own && i != closed) ||
               got[i].size() >= both.size() + (i == own ? 16 : 0);
    }));
    // Gives a line that was wrongly sent to somebody else time to show up before the checks.
    readFor(30);
    EXPECT_EQ(got[own], both + "to three alone\r\n");
    EXPECT_EQ(got[closed], both);
    // Nobody else has had them yet, unless the limit could have passed.
    if (gathers && std::chrono::steady_clock::now() - heldAt < std::chrono::milliseconds(200))
        for (int i = 0; i < clients; ++i)
            if (i != own && i != closed)
                EXPECT_EQ(got[i], "") << "client " << i << " was sent a held line at once";
    // From here the remaining clients must get their two lines without another write.
    this->layer.releaseHeld();
    ASSERT_TRUE(
        readUntilAll([&](int i) { return got[i].size() >= both.size() + (i == own ? 16 : 0); }));
    // The client with the ordinary line has more text than the others, and it was compared above.
    for (int i = 0; i < clients; ++i)
        if (i != own) EXPECT_EQ(got[i], both) << "client " << i;
    EXPECT_TRUE(
        runUntil([&] { return sockets[closed]->state() == QAbstractSocket::UnconnectedState; }));

    // Held again, and nobody lets them go.
    const std::string third = "Entering: three\r\n";
    // The closed connection is skipped because a write to it would be refused and count as a
    // failure.
    writeHeld(third, closed);
    // No releaseHeld comes before this wait, so the lines can arrive only by the layer's own time
    // limit. The third line adds 17 bytes: 47 for most clients, 63 for the one with the ordinary
    // line.
    ASSERT_TRUE(readUntilAll([&](int i) {
        return i == closed || got[i].size() >= both.size() + third.size() + (i == own ? 16 : 0);
    }));
    for (int i = 0; i < clients; ++i)
        if (i != own && i != closed) EXPECT_EQ(got[i], both + third) << "client " << i;
    this->layer.release(conns[closed]);
}

TYPED_TEST(SocketLayerTest, ReleaseEndsTheConnectionAndItsEventsEvenMidLookup) {
    QTcpSocket released;
    const int conn = this->connectClient(released);
    ASSERT_GT(conn, 0);
    this->layer.release(conn); // its reverse lookup has only just started
    // From here on no event may name the released connection, the answer to its lookup included.
    const std::size_t eventsAtRelease = this->server.events.size();
    EXPECT_FALSE(this->layer.isConnected(conn));
    EXPECT_EQ(this->layer.peerAddress(conn), "");
    released.write("anyone there?\r\n");
    ASSERT_TRUE(runUntil([&] { return released.state() == QAbstractSocket::UnconnectedState; }));

    // Another connection's lookup answering gives the first one's time to do so.
    QTcpSocket other;
    const int otherConn = this->connectClient(other);
    ASSERT_GT(otherConn, 0);
    // The number is not handed out again at once, so an event for the old connection could not
    // pass for one of the new.
    EXPECT_NE(otherConn, conn);
    ASSERT_TRUE(runUntil([&] { return this->server.saw("host", otherConn); }));
    for (std::size_t i = eventsAtRelease; i < this->server.events.size(); ++i)
        EXPECT_NE(this->server.events[i].conn, conn)
            << this->server.events[i].kind << " after release";
}

// A writer keeps a handle; once its connection is gone, the handle must not
// reach the connection that takes its place.
TYPED_TEST(SocketLayerTest, AHandleWritesToItsConnectionAndAStaleOneToNone) {
    QTcpSocket first;
    const int firstConn = this->connectClient(first);
    ASSERT_GT(firstConn, 0);
    const ConnHandle firstHandle = this->layer.handleOf(firstConn);
    // A handle made by default belongs to no connection, and writing to it must fail without harm
    // to the others.
    EXPECT_FALSE(this->layer.writeTo(ConnHandle{}, "nobody\r\n"));
    ASSERT_TRUE(this->layer.writeTo(firstHandle, "one\r\n"));
    std::string got;
    ASSERT_TRUE(readUntil(first, got, [&] { return got.size() >= 5; }));
    EXPECT_EQ(got, "one\r\n");

    this->layer.release(firstConn);
    QTcpSocket second;
    const int secondConn = this->connectClient(second);
    ASSERT_GT(secondConn, 0);
    // Tried only now that the second connection is open, when a handle that knew no more than a
    // reusable place would reach it.
    EXPECT_FALSE(this->layer.writeTo(firstHandle, "stale\r\n"));
    ASSERT_TRUE(this->layer.writeTo(this->layer.handleOf(secondConn), "two\r\n"));
    got.clear();
    ASSERT_TRUE(readUntil(second, got, [&] { return got.size() >= 5; }));
    // The text must be "two" alone; had the stale write gone through, its line would stand in
    // front.
    EXPECT_EQ(got, "two\r\n");
}

TYPED_TEST(SocketLayerTest, LooksUpThePeerNameAfterAccepting) {
    QTcpSocket client;
    const int conn = this->connectClient(client);
    ASSERT_GT(conn, 0);
    ASSERT_TRUE(runUntil([&] { return this->server.saw("host", conn); }));
    // One lookup gives one answer, and the layer keeps the same name for later questions.
    EXPECT_EQ(this->server.count("host", conn), 1);
    EXPECT_EQ(this->layer.peerHostName(conn), this->server.hostNames[conn]);
    EXPECT_NE(this->server.hostNames[conn], "127.0.0.1") << "an address is not a name";
    EXPECT_TRUE(this->layer.isConnected(conn));
}

TYPED_TEST(SocketLayerTest, RefuseDropsTheWaitingConnection) {
    this->server.autoAccept = false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, this->port);
    ASSERT_TRUE(runUntil([&] { return this->server.waitingEvents == 1; }));
    this->layer.refuse(telnetListener);
    // After the refusal nobody is left waiting, and accept says so with -1.
    EXPECT_EQ(this->layer.accept(telnetListener), -1);
    EXPECT_TRUE(runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

TYPED_TEST(SocketLayerTest, ListeningFailsOnAPortInUse) {
    // A second layer of the same type, so that each kind shows how it reports a port held by
    // somebody else.
    TypeParam second;
    EXPECT_FALSE(second.listen(netlinkListener, this->port));
    // Only the words "in use" are required, which leaves each layer free to word the rest.
    EXPECT_NE(second.listenError(netlinkListener).find("in use"), std::string::npos)
        << second.listenError(netlinkListener);
    EXPECT_FALSE(second.isListening(netlinkListener));
    EXPECT_EQ(second.listenerPort(netlinkListener), 0);

    this->layer.closeListener(telnetListener);
    EXPECT_FALSE(this->layer.isListening(telnetListener));
    EXPECT_EQ(this->layer.listenerPort(telnetListener), 0);
    // A listener number of 7 is turned down with false.
    EXPECT_FALSE(this->layer.listen(7, 0));
}

TYPED_TEST(SocketLayerTest, ConnectsOutAndReportsAFailedConnect) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    const int conn = this->layer.connectTo("127.0.0.1", peer.serverPort());
    ASSERT_GT(conn, 0);
    // As with accept, the caller does not know the number until connectTo returns, so even a
    // connect that succeeds quickly has to be reported later.
    EXPECT_TRUE(this->server.kindsFor(conn).empty()) << "no event inside connectTo()";
    ASSERT_TRUE(runUntil([&] { return this->server.saw("connected", conn); }));
    EXPECT_EQ(this->layer.peerAddress(conn), "127.0.0.1");
    ASSERT_TRUE(runUntil([&] { return peer.hasPendingConnections(); }));
    // Qt makes this socket a child of peer. Being declared after peer, far deletes it first; in
    // the other order it would be deleted twice.
    std::unique_ptr<QTcpSocket> far(peer.nextPendingConnection());
    ASSERT_TRUE(this->layer.write(conn, "VERIFICATION\n"));
    std::string got;
    // "VERIFICATION\n" is 13 bytes; the answer "GRANTED\n", awaited below, is 8.
    ASSERT_TRUE(readUntil(*far, got, [&] { return got.size() >= 13; }));
    EXPECT_EQ(got, "VERIFICATION\n");
    far->write("GRANTED\n");
    ASSERT_TRUE(runUntil([&] { return this->server.received[conn].size() >= 8; }));
    EXPECT_EQ(this->server.received[conn], "GRANTED\n");

    EXPECT_EQ(this->server.kindsFor(conn), (std::vector<std::string>{"connected", "data"}));
}

TYPED_TEST(SocketLayerTest, ConnectsOutByHostName) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    const int conn = this->layer.connectTo("localhost", peer.serverPort());
    ASSERT_GT(conn, 0);
    ASSERT_TRUE(runUntil([&] { return this->server.saw("connected", conn); }));
    // The peer listens on the IPv4 loopback address only, so whatever else the name stands for,
    // this is where the connection must end up.
    EXPECT_EQ(this->layer.peerAddress(conn), "127.0.0.1");
    EXPECT_TRUE(this->layer.isConnected(conn));
}

TYPED_TEST(SocketLayerTest, ReportsARefusedConnectAsAnErrorThenAClose) {
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    // The port is borrowed from a server that has just closed, so a connect to it finds no
    // listener.
    const std::uint16_t closedPort = gone.serverPort();
    gone.close();
    const int failed = this->layer.connectTo("127.0.0.1", closedPort);
    ASSERT_GT(failed, 0);
    EXPECT_TRUE(this->server.kindsFor(failed).empty()) << "no event inside connectTo()";
    ASSERT_TRUE(runUntil([&] { return this->server.saw("closed", failed); }));
    EXPECT_EQ(this->server.kindsFor(failed), (std::vector<std::string>{"error", "closed"}));
    // The reason can still be asked for after the close, until release.
    EXPECT_EQ(this->layer.connectionError(failed), "Connection refused");
    EXPECT_FALSE(this->layer.isConnected(failed));
    EXPECT_FALSE(this->layer.write(failed, "anyone?"));
    this->layer.release(failed);
}

TYPED_TEST(SocketLayerTest, ReportsAResetAfterAcceptAsAnErrorThenAClose) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(this->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(runUntil([&] { return !this->server.accepted.empty(); }));
    const int conn = this->server.accepted.back();
    // By the time the lookup has answered, the loop has turned with the connection open, so the
    // reset does not fall into the accept.
    ASSERT_TRUE(runUntil([&] { return this->server.saw("host", conn); }));
    // A zero linger makes the close a reset.
    const linger now{1, 0};
    // The option has to be set before the close, since it decides what the close sends.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
    ::close(client);
    ASSERT_TRUE(runUntil([&] { return this->server.saw("closed", conn); }));
    EXPECT_EQ(this->server.kindsFor(conn), (std::vector<std::string>{"error", "closed"}));
    EXPECT_FALSE(this->layer.isConnected(conn));
    this->layer.release(conn);
}

TYPED_TEST(SocketLayerTest, DescribesTheLocalMachine) {
    QHostAddress local;
    // setAddress fails on text that is not a numeric address, so a host name in its place would
    // end the test here.
    ASSERT_TRUE(local.setAddress(QString::fromStdString(this->layer.localAddress())));
    EXPECT_EQ(local.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(this->layer.localHostName().empty());
    EXPECT_FALSE(this->layer.version().empty());
}

} // namespace
