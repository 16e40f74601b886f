/*
 * Pins down how the test doubles for sockets, terminal clients and password hashing behave, so
 * that tests built on them can rely on it. In the socket tests a small server registers with the
 * fake layer, a client connects through that layer, and the calls made on either side end up as
 * text in the server's event list or in the client's output. The hasher tests need no server: they
 * compare answers given at once with answers held back until the test releases them.
 */
#include "support/fakes.h"
#include "support/testclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A server that greets each newcomer, or turns him away when full, and notes
// every event it is given.
struct MiniServer : SocketEvents {
    // Registers for events before it listens, so a client that connects right after construction
    // is already met by this server.
    explicit MiniServer(FakeSocketLayer& sockets) : sockets(sockets) {
        sockets.setEvents(this);
        sockets.listen(telnetListener, 0);
    }
    void onConnectionWaiting(int listener) override {
        // Tested before full, so refuse wins when both are set. A refused newcomer gets no
        // connection number, while one turned away by full is first accepted, then sent a text and
        // closed.
        if (refuse) {
            sockets.refuse(listener);
            return;
        }
        const int conn = sockets.accept(listener);
        if (full) {
            // The text has to go out before close, because a closed connection takes no more
            // writes.
            sockets.write(conn, "full");
            sockets.close(conn);
            sockets.release(conn);
            return;
        }
        sockets.write(conn, "\x1b[1mWelcome\x1b[0m\r\n");
    }
    void onConnected(int conn) override { events.push_back("connected " + std::to_string(conn)); }
    // Reads inside the event, so the text becomes part of the noted string: "bye" typed on
    // connection n is noted as "data n bye" with its line end.
    void onData(int conn) override {
        events.push_back("data " + std::to_string(conn) + " " + sockets.read(conn));
    }
    void onPeerClosed(int conn) override { events.push_back("closed " + std::to_string(conn)); }
    void onError(int conn) override { events.push_back("error " + std::to_string(conn)); }
    void onHostName(int conn, const std::string& name) override {
        events.push_back("host " + std::to_string(conn) + " " + name);
    }

    FakeSocketLayer& sockets;
    bool full = false;
    bool refuse = false;
    std::vector<std::string> events;
};

TEST(FakeSocketLayer, EventsStopOnceTheServerClosesOrReleases) {
    FakeSocketLayer sockets;
    MiniServer server(sockets);
    TestClient closed(sockets);
    TestClient released(sockets);
    ASSERT_TRUE(closed.accepted());
    ASSERT_TRUE(released.accepted());
    EXPECT_NE(closed.conn(), released.conn());

    // Close and release are kept apart: both silence the connection, but a closed one does not yet
    // count as released, as the checks at the end show.
    sockets.close(closed.conn());
    sockets.release(released.conn());
    // Typing, a resolved name and a hang-up would give a data, a host and a closed event on a live
    // connection. Here the list must stay empty for both clients.
    for (TestClient* client : {&closed, &released}) {
        client->type("hello");
        sockets.resolveHost(client->conn(), "example.org");
        client->close();
    }
    EXPECT_TRUE(server.events.empty());
    EXPECT_TRUE(closed.closedByServer());
    EXPECT_FALSE(sockets.released(closed.conn()));
    EXPECT_TRUE(sockets.released(released.conn()));
    EXPECT_FALSE(sockets.write(closed.conn(), "x"));
}

TEST(FakeSocketLayer, APeerThatLeftCannotBeWrittenToAndIsReportedOnce) {
    FakeSocketLayer sockets;
    MiniServer server(sockets);
    TestClient client(sockets, "10.0.0.7");
    EXPECT_EQ(sockets.peerAddress(client.conn()), "10.0.0.7");
    sockets.resolveHost(client.conn(), "host.example.org");
    EXPECT_EQ(sockets.peerHostName(client.conn()), "host.example.org");
    client.type("bye");
    client.close();
    // The second close must add nothing, so the expected list holds a single closed entry.
    client.close();
    const std::string n = std::to_string(client.conn());
    // Compares the whole list, so order and number of events count too. The client's type adds the
    // line end, which is why "bye" arrives with \r\n.
    EXPECT_EQ(server.events, (std::vector<std::string>{"host " + n + " host.example.org",
                                                       "data " + n + " bye\r\n", "closed " + n}));
    EXPECT_FALSE(sockets.isConnected(client.conn()));
    EXPECT_FALSE(sockets.write(client.conn(), "anyone?"));
}

TEST(FakeSocketLayer, NewcomersTurnedAwayAreNotAccepted) {
    FakeSocketLayer sockets;
    MiniServer server(sockets);
    server.full = true;
    TestClient late(sockets);
    ASSERT_TRUE(late.accepted());
    EXPECT_TRUE(late.closedByServer());
    // The farewell stays readable for the client although the server has closed and released the
    // connection.
    EXPECT_EQ(late.output(), "full");

    // full is still set here, so this also relies on the server testing refuse first.
    server.refuse = true;
    TestClient refused(sockets);
    EXPECT_FALSE(refused.accepted());
    EXPECT_EQ(sockets.refusedCount(), 1);
    // A refused newcomer must leave the waiting queue, or a later accept would find him there.
    EXPECT_EQ(sockets.waitingCount(telnetListener), 0);

    sockets.closeListener(telnetListener);
    EXPECT_EQ(sockets.clientConnect(telnetListener), -1);
}

TEST(FakeSocketLayer, OutgoingConnectionsWaitForTheTestToAnswer) {
    FakeSocketLayer sockets;
    MiniServer server(sockets);
    // Outgoing attempts are indexed from 0 in the order they were made, so the second one is
    // outgoing(1). Both stay pending until the test completes or fails them.
    const int ok = sockets.connectTo("talker.example.org", 2001);
    const int bad = sockets.connectTo("nowhere.example.org", 25);
    ASSERT_EQ(sockets.outgoingCount(), 2);
    EXPECT_EQ(sockets.outgoing(1).host, "nowhere.example.org");
    EXPECT_EQ(sockets.outgoing(1).port, 25);
    EXPECT_EQ(sockets.outgoing(1).conn, bad);
    EXPECT_FALSE(sockets.write(ok, "too early"));

    sockets.completeConnect(ok);
    // A failed attempt reaches the server through onPeerClosed, not onError, hence "closed" in the
    // list below.
    sockets.failConnect(bad);
    EXPECT_TRUE(sockets.write(ok, "DISCONNECT\n"));
    EXPECT_EQ(sockets.takeOutput(ok), "DISCONNECT\n");
    EXPECT_EQ(server.events, (std::vector<std::string>{"connected " + std::to_string(ok),
                                                       "closed " + std::to_string(bad)}));
}

TEST(FakeSocketLayer, ListenFailsOnABusyPort) {
    FakeSocketLayer sockets;
    sockets.setPortBusy(2000);
    EXPECT_FALSE(sockets.listen(telnetListener, 2000));
    EXPECT_FALSE(sockets.isListening(telnetListener));
    // The failed attempt must not spoil the listener: the same one can still be opened on another
    // port. Port 0 leaves the choice to the layer, which has to report a port that is not 0 and
    // differs between listeners.
    ASSERT_TRUE(sockets.listen(telnetListener, 0));
    ASSERT_TRUE(sockets.listen(webListener, 0));
    EXPECT_NE(sockets.listenerPort(telnetListener), 0);
    EXPECT_NE(sockets.listenerPort(telnetListener), sockets.listenerPort(webListener));
}

TEST(TestClient, ShowsWhatATerminalWould) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    // Colour sequences and telnet commands vanish, a doubled 0xff byte comes out as one, and line
    // ends stay. The literals are split before "b" because b is a hex digit and would otherwise be
    // read as part of the \xff escape.
    const std::vector<Case> cases = {
        {"\x1b[1m\x1b[32mGreen\x1b[0m text", "Green text"},
        {"\xff\xfb\x01Name: ", "Name: "},
        {"\xff\xfa\x18\x01\xff\xf0ok", "ok"},
        {"a\xff\xff"
         "b",
         "a\xff"
         "b"},
        {"\xff\xf9prompt", "prompt"},
        {"plain\r\n", "plain\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(stripTerminalCodes(c.raw), c.shown) << c.raw;
}

TEST(TestClient, TakesWhatArrivedSinceTheLastTake) {
    FakeSocketLayer sockets;
    MiniServer server(sockets);
    TestClient client(sockets);
    EXPECT_EQ(client.takePlain(), "Welcome\r\n");
    sockets.write(client.conn(), "\x1b[31mone\x1b[0m ");
    sockets.write(client.conn(), "two");
    // Two writes come back joined in one take, and the next take is empty. plain() is not affected
    // by takes and still gives the text from the start.
    EXPECT_EQ(client.takePlain(), "one two");
    EXPECT_EQ(client.takePlain(), "");
    EXPECT_EQ(client.plain(), "Welcome\r\none two");
    // The text searched for spans the greeting and the later write, so saw looks through the whole
    // output and not piece by piece.
    EXPECT_TRUE(client.saw("come\r\none"));
    EXPECT_FALSE(client.saw("three"));
}

TEST(FakeHasher, SameTextAndSettingAgreeAndDifferentTextsDiffer) {
    FakeHasher hasher;
    const std::string stored = hasher.crypt("secret", "");
    // A stored hash serves as its own setting, which is how a password is checked: hash the typed
    // text with the stored value and compare. An empty setting gives a different result even for
    // the same text.
    EXPECT_EQ(hasher.crypt("secret", stored), stored);
    EXPECT_NE(hasher.crypt("secreT", stored), stored);
    EXPECT_NE(hasher.crypt("secret", ""), stored);
    EXPECT_EQ(hasher.crypt("a", ""), "");
    EXPECT_EQ(hasher.crypt("", stored), "");
}

TEST(FakeHasher, DeferredAnswersComeInOrderWhenReleased) {
    FakeHasher hasher;
    hasher.deferred = true;
    std::vector<std::string> answers;
    // crypt answers at once even while deferred is set; only cryptAsync is held back.
    const std::string stored = hasher.crypt("first", "");
    hasher.cryptAsync("first", stored, [&](std::string r) { answers.push_back(r); });
    hasher.cryptAsync("second", stored, [&](std::string r) {
        answers.push_back(r);
        // Queued from inside an answer, while runPending is at work. runPending must go on to this
        // one too, or the count of three below would fail.
        hasher.cryptAsync("third", stored, [&](std::string r2) { answers.push_back(r2); });
    });
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(hasher.pendingCount(), 2);
    ASSERT_TRUE(hasher.runNext());
    EXPECT_EQ(answers, std::vector<std::string>{stored});
    hasher.runPending();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], hasher.crypt("second", stored));
    EXPECT_EQ(answers[2], hasher.crypt("third", stored));
    EXPECT_FALSE(hasher.runNext());
}

} // namespace
