/*
 * Exercises the Qt socket layer over real loopback connections, with a recorder in the server's
 * place and plain Qt sockets as the far end. Both ends live in one thread, so nothing moves until
 * runUntil turns the event loop; tests therefore act, wait for a condition and then look at what
 * was recorded. The recorder keeps events, received text and host names by connection number,
 * which lets a test check order, completeness and silence after a connection has ended.
 */
#include "platform/qtsockets.h"
#include "support/qtapp.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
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

    // Counts the event even when it does not accept, so a test can wait for a newcomer and then
    // choose what to do with him.
    void onConnectionWaiting(int listener) override {
        ++waitingEvents;
        if (autoAccept) acceptOne(listener);
    }
    void onConnected(int conn) override { note("connected", conn); }
    void onData(int conn) override {
        note("data", conn);
        received[conn] += layer.read(conn);
        // Comes last, once the text is in received, because the hook may close and release the
        // connection. Nothing here uses the connection after it.
        if (afterData) afterData(conn);
    }
    void onPeerClosed(int conn) override { note("closed", conn); }
    void onError(int conn) override { note("error", conn); }
    void onHostName(int conn, const std::string& name) override {
        note("host", conn);
        hostNames[conn] = name;
    }

    int acceptOne(int listener) {
        const int conn = layer.accept(listener);
        // accept gives -1 when nobody waits. Leaving that out of the list means its growth always
        // stands for a real connection, which connectClient relies on.
        if (conn > 0) accepted.push_back(conn);
        return conn;
    }
    void note(const char* kind, int conn) { events.push_back({kind, conn}); }
    bool saw(const std::string& kind, int conn) const { return count(kind, conn) > 0; }
    int count(const std::string& kind, int conn) const {
        int n = 0;
        for (const Event& e : events) n += e.kind == kind && e.conn == conn;
        return n;
    }
    // The kinds of event for one connection, in order; host answers left out,
    // as they may come at any point.
    std::vector<std::string> kindsFor(int conn) const {
        std::vector<std::string> kinds;
        // Repeats in a row are folded into one, since TCP may deliver a single write in several
        // pieces: data, data, closed becomes data, closed.
        for (const Event& e : events)
            if (e.conn == conn && e.kind != "host" && (kinds.empty() || kinds.back() != e.kind))
                kinds.push_back(e.kind);
        return kinds;
    }

    SocketLayer& layer;
    bool autoAccept = true;
    std::function<void(int)> afterData;
    int waitingEvents = 0;
    std::vector<int> accepted;
    std::vector<Event> events;
    std::map<int, std::string> received;
    std::map<int, std::string> hostNames;
};

// Numbers its lines, so a lost, doubled or swapped piece changes the text and a plain comparison
// finds it. The loop may run past the size by part of a line, and the resize cuts it to the exact
// length.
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
    return runUntil([&] {
        into += client.readAll().toStdString();
        return done();
    });
}

class QtSocketLayerTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, so the application exists by the time the
    // layer member is constructed.
    static void SetUpTestSuite() { ensureQtApp(); }

    void SetUp() override {
        layer.setEvents(&server);
        // Port 0 lets the system pick a free port, which keeps the tests from clashing with other
        // programs. The real number is read back for the clients to use.
        ASSERT_TRUE(layer.listen(telnetListener, 0));
        port = layer.listenerPort(telnetListener);
    }

    // Connects a client and waits until the server has taken it.
    int connectClient(QTcpSocket& client) {
        // Waits for the list to grow rather than to be non-empty, so it also works for a second
        // client. Clients must connect one at a time, as the newest entry is taken to be this one;
        // -1 means the wait ran out.
        const std::size_t before = server.accepted.size();
        client.connectToHost(QHostAddress::LocalHost, port);
        if (!runUntil([&] { return server.accepted.size() > before; })) return -1;
        return server.accepted.back();
    }

    // Must stay above server, whose initializer binds a reference to it; members are built in the
    // order they are declared.
    QtSocketLayer layer;
    Recorder server{layer};
    std::uint16_t port = 0;
};

TEST_F(QtSocketLayerTest, CarriesDataBothWaysWholeAndInOrder) {
    EXPECT_NE(port, 0);
    EXPECT_TRUE(layer.isListening(telnetListener));
    QTcpSocket client;
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    EXPECT_TRUE(layer.isConnected(conn));
    EXPECT_EQ(layer.peerAddress(conn), "127.0.0.1");

    client.write("hello ");
    client.write("world\r\n");
    // 13 is the length of "hello world" plus its line end. The wait is on the amount received, not
    // on one event, because the two writes may arrive together or apart.
    ASSERT_TRUE(runUntil([&] { return server.received[conn].size() >= 13; }));
    EXPECT_EQ(server.received[conn], "hello world\r\n");

    const std::string upload = bigText(100 * 1024);
    client.write(upload.data(), static_cast<qint64>(upload.size()));
    ASSERT_TRUE(runUntil([&] { return server.received[conn].size() >= 13 + upload.size(); }));
    EXPECT_EQ(server.received[conn], "hello world\r\n" + upload);

    const std::string download = bigText(100 * 1024);
    // Short texts before and after the large one would show up in the wrong place if a small write
    // could overtake data still queued.
    ASSERT_TRUE(layer.write(conn, "first\r\n"));
    ASSERT_TRUE(layer.write(conn, download));
    ASSERT_TRUE(layer.write(conn, "last\r\n"));
    const std::string expected = "first\r\n" + download + "last\r\n";
    std::string got;
    ASSERT_TRUE(readUntil(client, got, [&] { return got.size() >= expected.size(); }));
    EXPECT_EQ(got, expected);
}

TEST_F(QtSocketLayerTest, APeerThatReadsNothingIsDroppedOnceItsQueueIsFull) {
    QTcpSocket client;
    // The small buffer makes the client stop taking data from the system once it is full. The
    // system's own buffers then fill up, and after them the layer's queue.
    client.setReadBufferSize(1024);
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    const std::string chunk = bigText(1024 * 1024);
    bool refused = false;
    // No events are processed in this loop, so the refusal has to come from write itself. 64
    // chunks of 1 MiB cap the attempt at 64 MiB if the layer never refuses.
    for (int i = 0; i < 64 && !refused; ++i) refused = !layer.write(conn, chunk);
    EXPECT_TRUE(refused);
    // The drop is reported later, through the event loop, just like a peer that hung up, and
    // exactly once.
    ASSERT_TRUE(runUntil([&] { return server.saw("closed", conn); }));
    EXPECT_FALSE(layer.isConnected(conn));
    EXPECT_EQ(server.count("closed", conn), 1);
    layer.release(conn);
}

TEST_F(QtSocketLayerTest, ReportsTheLastDataBeforeThePeerClose) {
    QTcpSocket client;
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    client.write("quit\r\n");
    // Qt sends what is still queued before it disconnects, so the text and the end of the
    // connection can reach the server almost together. The data must still be reported first.
    client.disconnectFromHost();
    ASSERT_TRUE(runUntil([&] { return server.saw("closed", conn); }));
    EXPECT_EQ(server.received[conn], "quit\r\n");
    EXPECT_EQ(server.kindsFor(conn), (std::vector<std::string>{"data", "closed"}));
    EXPECT_EQ(server.count("closed", conn), 1);
    EXPECT_FALSE(layer.isConnected(conn));
    EXPECT_FALSE(layer.write(conn, "too late"));
    layer.release(conn);
}

TEST_F(QtSocketLayerTest, ReportsWhatHappenedWhileTheConnectionWaited) {
    server.autoAccept = false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(runUntil([&] { return server.waitingEvents == 1; }));
    client.write("early\r\n");
    client.disconnectFromHost();
    // Lets the client finish completely before anyone accepts him, so both his text and his
    // leaving have to be kept for the later accept.
    ASSERT_TRUE(runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));

    const int conn = server.acceptOne(telnetListener);
    ASSERT_GT(conn, 0);
    EXPECT_EQ(layer.peerAddress(conn), "127.0.0.1");
    // An event raised inside accept would name a connection whose number the caller has not been
    // given yet.
    EXPECT_TRUE(server.kindsFor(conn).empty()) << "no event inside accept()";
    ASSERT_TRUE(runUntil([&] { return server.saw("closed", conn); }));
    EXPECT_EQ(server.received[conn], "early\r\n");
    EXPECT_EQ(server.kindsFor(conn), (std::vector<std::string>{"data", "closed"}));
}

TEST_F(QtSocketLayerTest, TheServerMayEndAConnectionFromInsideItsOwnEvent) {
    server.afterData = [&](int conn) {
        // Searches all the text received so far, because "quit" may arrive split over two events.
        if (server.received[conn].find("quit\r\n") == std::string::npos) return;
        layer.write(conn, "Bye\r\n");
        layer.close(conn);
        // Releases the connection while the layer is still delivering its data event. The layer
        // must cope with that on return and still get the farewell written just before to the
        // client.
        layer.release(conn);
    };
    QTcpSocket client;
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    client.write("quit\r\n");
    std::string got;
    ASSERT_TRUE(readUntil(client, got,
                          [&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    got += client.readAll().toStdString();
    EXPECT_EQ(got, "Bye\r\n");
    // The server ended this connection itself, so it must not be told of it as if the peer had
    // left.
    EXPECT_FALSE(server.saw("closed", conn));
}

TEST_F(QtSocketLayerTest, CloseSendsEverythingQueuedThenCloses) {
    QTcpSocket client;
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    const std::string goodbye = bigText(100 * 1024);
    ASSERT_TRUE(layer.write(conn, goodbye));
    layer.close(conn);
    // Marks where the list stood at close. Earlier events, such as the host name, are allowed;
    // anything for this connection from here on is an error.
    const std::size_t eventsAtClose = server.events.size();
    EXPECT_FALSE(layer.isConnected(conn));
    // New text is refused from the moment of close, although the 100 KiB queued before may still
    // be on its way out.
    EXPECT_FALSE(layer.write(conn, "more"));

    std::string got;
    ASSERT_TRUE(readUntil(client, got,
                          [&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    got += client.readAll().toStdString();
    EXPECT_EQ(got, goodbye);
    for (std::size_t i = eventsAtClose; i < server.events.size(); ++i)
        EXPECT_NE(server.events[i].conn, conn) << server.events[i].kind << " after close";
    layer.release(conn);
}

TEST_F(QtSocketLayerTest, ReleaseEndsTheConnectionAndItsEventsEvenMidLookup) {
    QTcpSocket released;
    const int conn = connectClient(released);
    ASSERT_GT(conn, 0);
    layer.release(conn); // its reverse lookup has only just started
    const std::size_t eventsAtRelease = server.events.size();
    EXPECT_FALSE(layer.isConnected(conn));
    // After release the number no longer leads to a peer, so the address comes back empty.
    EXPECT_EQ(layer.peerAddress(conn), "");
    released.write("anyone there?\r\n");
    ASSERT_TRUE(runUntil([&] { return released.state() == QAbstractSocket::UnconnectedState; }));

    // Another connection's lookup answering gives the first one's time to do so.
    QTcpSocket other;
    const int otherConn = connectClient(other);
    ASSERT_GT(otherConn, 0);
    // The new client must not get the released number, or events of the two could not be told
    // apart in the check below.
    EXPECT_NE(otherConn, conn);
    ASSERT_TRUE(runUntil([&] { return server.saw("host", otherConn); }));
    for (std::size_t i = eventsAtRelease; i < server.events.size(); ++i)
        EXPECT_NE(server.events[i].conn, conn) << server.events[i].kind << " after release";
}

TEST_F(QtSocketLayerTest, LooksUpThePeerNameAfterAccepting) {
    QTcpSocket client;
    const int conn = connectClient(client);
    ASSERT_GT(conn, 0);
    ASSERT_TRUE(runUntil([&] { return server.saw("host", conn); }));
    EXPECT_EQ(server.count("host", conn), 1);
    EXPECT_EQ(layer.peerHostName(conn), server.hostNames[conn]);
    // The name may be empty where the address has none, so the test asks only that the bare
    // address is not passed off as a name.
    EXPECT_NE(server.hostNames[conn], "127.0.0.1") << "an address is not a name";
    EXPECT_TRUE(layer.isConnected(conn));
}

TEST_F(QtSocketLayerTest, RefuseDropsTheWaitingConnection) {
    server.autoAccept = false;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(runUntil([&] { return server.waitingEvents == 1; }));
    layer.refuse(telnetListener);
    // refuse has taken the newcomer out of the queue, so accept finds nobody.
    EXPECT_EQ(layer.accept(telnetListener), -1);
    EXPECT_TRUE(runUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(QtSocketLayerTest, ListeningFailsOnAPortInUse) {
    QtSocketLayer second;
    // The fixture's layer already holds this port. A failed listen must leave the second layer's
    // listener closed, with 0 as its port.
    EXPECT_FALSE(second.listen(netlinkListener, port));
    EXPECT_FALSE(second.isListening(netlinkListener));
    EXPECT_EQ(second.listenerPort(netlinkListener), 0);

    layer.closeListener(telnetListener);
    EXPECT_FALSE(layer.isListening(telnetListener));
    EXPECT_EQ(layer.listenerPort(telnetListener), 0);
    // 7 is a listener number the layer turns down, even though port 0 leaves nothing to clash
    // with.
    EXPECT_FALSE(layer.listen(7, 0));
}

TEST_F(QtSocketLayerTest, ConnectsOut) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    const int conn = layer.connectTo("127.0.0.1", peer.serverPort());
    ASSERT_GT(conn, 0);
    // The caller learns the number from the return value, so the connected event has to wait for
    // the event loop.
    EXPECT_TRUE(server.kindsFor(conn).empty()) << "no event inside connectTo()";
    ASSERT_TRUE(runUntil([&] { return server.saw("connected", conn); }));
    EXPECT_EQ(layer.peerAddress(conn), "127.0.0.1");
    ASSERT_TRUE(runUntil([&] { return peer.hasPendingConnections(); }));
    // The socket is also a child of peer. Declared later, it is destroyed first and takes itself
    // off its parent, so it is not deleted twice.
    std::unique_ptr<QTcpSocket> far(peer.nextPendingConnection());
    ASSERT_TRUE(layer.write(conn, "VERIFICATION\n"));
    std::string got;
    // 13 is the length of the word and its newline; the 8 further down is the same count for the
    // reply.
    ASSERT_TRUE(readUntil(*far, got, [&] { return got.size() >= 13; }));
    EXPECT_EQ(got, "VERIFICATION\n");
    far->write("GRANTED\n");
    ASSERT_TRUE(runUntil([&] { return server.received[conn].size() >= 8; }));
    EXPECT_EQ(server.received[conn], "GRANTED\n");
}

TEST_F(QtSocketLayerTest, DescribesTheLocalMachine) {
    QHostAddress local;
    // setAddress fails on text that is not a numeric address, so a host name would not pass here.
    ASSERT_TRUE(local.setAddress(QString::fromStdString(layer.localAddress())));
    EXPECT_EQ(local.protocol(), QAbstractSocket::IPv4Protocol);
    EXPECT_FALSE(layer.localHostName().empty());
    // rfind with start 0 can match only at the front, so this tests for the prefix "Qt ".
    EXPECT_EQ(layer.version().rfind("Qt ", 0), 0u);
}

} // namespace
