/*
 * Tests TLS on two levels. First the sessions run in memory: each takes wire bytes and gives back
 * plain text and new wire bytes, and pump carries those bytes between a client and a server. Then,
 * on Linux, the same kind of session talks over a loopback socket to the epoll layer, which does
 * the server's side itself and reports through LayerEvents. Certificates are made in temporary
 * directories by Pki, and both ends of a connection may use the same one.
 */
#include "platform/tls.h"
#include "platform/tlscontext.h"
#ifdef __linux__
#include "platform/epollsockets.h"
#endif
#include "support/qtapp.h"
#include "support/testserver.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

// A certificate of its own in a directory of its own.
struct Pki {
    explicit Pki(const std::string& host = "talker.test")
        : info(context.load(dir.path() + "/tls.crt", dir.path() + "/tls.key", host)) {}
    // The order of these members counts: info is filled by a load that uses both dir and context,
    // so it must come last.
    TempDir dir;
    TlsContext context;
    TlsCertificateInfo info;
};

// Hands each session's output to the other until neither has more to say.
void pump(TlsSession& client, TlsSession& server, std::string& clientGot, std::string& serverGot,
          std::string toServer = {}, std::string toClient = {}) {
    // The server is served first, so a handshake starts with the client's hello passed as
    // toServer. std::exchange empties each string as it is handed over, so what remains after a
    // round is new output, and the loop ends when neither side made any. The limit of 20 rounds
    // keeps two sessions that never fall silent from hanging the test; callers check the outcome
    // themselves.
    for (int round = 0; round < 20 && (!toServer.empty() || !toClient.empty()); ++round) {
        std::string fromServer;
        server.receive(std::exchange(toServer, {}), serverGot, fromServer);
        toClient += fromServer;
        std::string fromClient;
        client.receive(std::exchange(toClient, {}), clientGot, fromClient);
        toServer += fromClient;
    }
}

TEST(TlsContext, MakesASelfSignedCertificateOnlyWhenNeitherFileExists) {
    Pki pki;
    ASSERT_TRUE(pki.info.loaded) << pki.info.error;
    EXPECT_TRUE(pki.info.created);
    EXPECT_EQ(pki.info.fingerprint.rfind("sha256:", 0), 0u);
    // The prefix takes 7 characters. The 32 bytes follow as two hex digits each with a colon
    // between them, 32 * 3 - 1 = 95, so 102 in all.
    EXPECT_EQ(pki.info.fingerprint.size(), 7u + 32 * 3 - 1);
    struct stat key {};
    ASSERT_EQ(::stat((pki.dir.path() + "/tls.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u) << "the private key is for the talker's eyes only";

    // Loaded again it is the same certificate, not a new one.
    const TlsCertificateInfo again =
        pki.context.load(pki.dir.path() + "/tls.crt", pki.dir.path() + "/tls.key", "x");
    // The other host name given to this load changes nothing, because the files are already there.
    EXPECT_TRUE(again.loaded);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.fingerprint, pki.info.fingerprint);

    // One file without the other is an operator's mistake, not a first run;
    // the certificate loaded before stays in use.
    std::filesystem::remove(pki.dir.path() + "/tls.key");
    const TlsCertificateInfo half =
        pki.context.load(pki.dir.path() + "/tls.crt", pki.dir.path() + "/tls.key", "x");
    EXPECT_FALSE(half.loaded);
    EXPECT_NE(half.error.find("tls.key is missing"), std::string::npos) << half.error;
    EXPECT_NE(pki.context.server(), nullptr);

    // Now both files exist but the key cannot be read. The load must fail and not make a new pair
    // in their place.
    writeTextFile(pki.dir.path() + "/tls.key", "not a key\n");
    EXPECT_FALSE(
        pki.context.load(pki.dir.path() + "/tls.crt", pki.dir.path() + "/tls.key", "x").loaded);
}

TEST(TlsSession, HandshakesCarriesTextBothWaysAndPinsThePeer) {
    Pki serverPki("server.test");
    Pki clientPki("client.test");
    ASSERT_TRUE(serverPki.info.loaded && clientPki.info.loaded);
    // In this role the server asks for the client's certificate, which is why it can tell the
    // client's fingerprint below.
    TlsSession server(serverPki.context.server(), TlsSession::Role::serverAsking);
    TlsSession client(clientPki.context.client(), TlsSession::Role::client, "server.test");
    std::string serverGot, clientGot, wire;

    // Written before the handshake: held, even through a flush, then sent
    // once it is done.
    ASSERT_TRUE(server.send("Enter your name: "));
    ASSERT_TRUE(server.flush(wire));
    EXPECT_TRUE(wire.empty());
    // "Enter your name: " is 17 bytes, still counted as held because the flush could send nothing.
    EXPECT_EQ(server.held(), 17u);

    std::string hello;
    // A client has to speak first: receiving nothing starts its handshake and yields the hello.
    client.receive({}, clientGot, hello);
    ASSERT_FALSE(hello.empty());
    pump(client, server, clientGot, serverGot, hello);
    ASSERT_TRUE(server.established());
    ASSERT_TRUE(client.established());
    EXPECT_EQ(clientGot, "Enter your name: ");
    EXPECT_EQ(server.held(), 0u);
    EXPECT_EQ(client.peerFingerprint(), serverPki.info.fingerprint);
    EXPECT_EQ(server.peerFingerprint(), clientPki.info.fingerprint);

    // Texts sent between flushes go out together, in order.
    std::string toServer;
    ASSERT_TRUE(client.send("bob\r\n"));
    ASSERT_TRUE(client.send("look\r\n"));
    // Sending only collects: 5 bytes of "bob\r\n" and 6 of "look\r\n" wait until the flush.
    EXPECT_EQ(client.held(), 11u);
    ASSERT_TRUE(client.flush(toServer));
    EXPECT_EQ(client.held(), 0u);
    EXPECT_EQ(toServer.find("bob"), std::string::npos) << "the text goes encrypted";
    pump(client, server, clientGot, serverGot, toServer);
    EXPECT_EQ(serverGot, "bob\r\nlook\r\n");

    // A close sends what was not yet flushed before its close_notify.
    std::string closing;
    ASSERT_TRUE(server.send("Bye."));
    server.close(closing);
    EXPECT_TRUE(server.drained());
    EXPECT_FALSE(server.send("too late"));
    // The closing bytes go in as toClient, with nothing for the server in the first round.
    pump(client, server, clientGot, serverGot, {}, closing);
    EXPECT_EQ(clientGot, "Enter your name: Bye.");
    EXPECT_FALSE(client.failed()) << "a close_notify is an orderly end";
}

TEST(TlsSession, ACloseDuringTheHandshakeWaitsUntilTheHeldTextIsOut) {
    Pki pki;
    TlsSession server(pki.context.server(), TlsSession::Role::server);
    TlsSession client(pki.context.client(), TlsSession::Role::client);
    std::string wire, serverGot, clientGot, hello;
    server.send("Im sorry but this server is full");
    // The close comes before the client has said a word, so the text cannot be encrypted yet. The
    // session is not drained, and whoever owns it must go on feeding it until it is.
    server.close(wire);
    EXPECT_FALSE(server.drained());
    client.receive({}, clientGot, hello);
    pump(client, server, clientGot, serverGot, hello);
    EXPECT_TRUE(server.drained());
    EXPECT_EQ(clientGot, "Im sorry but this server is full");
}

TEST(TlsSession, GarbageInsteadOfAClientHelloFailsAtOnce) {
    Pki pki;
    // The last text holds a zero byte, so its length of 10 is given; without it the string would
    // end after three bytes. A failed session stays failed, hence a new one for each text.
    for (const std::string garbage : {std::string("GET / HTTP/1.0\r\n\r\n"), std::string("bob\r\n"),
                                      std::string("\x16\x03\x01\x00\x05hello", 10)}) {
        TlsSession server(pki.context.server(), TlsSession::Role::server);
        std::string plain, wire;
        EXPECT_FALSE(server.receive(garbage, plain, wire)) << garbage;
        EXPECT_TRUE(server.failed());
        EXPECT_TRUE(plain.empty());
        // After the failure sending and flushing answer false as well, so a caller notices at
        // whichever call comes next.
        EXPECT_FALSE(server.send("hello"));
        EXPECT_FALSE(server.flush(wire));
    }
}

TEST(TlsSession, AClientThatVerifiesRefusesACertificateNoAuthoritySigned) {
    Pki pki("relay.test");
    TlsSession server(pki.context.server(), TlsSession::Role::server);
    // The name matches the certificate, so the refusal can only come from the missing authority.
    // The plain client role in the tests above accepts the same kind of certificate.
    TlsSession client(pki.context.client(), TlsSession::Role::clientVerify, "relay.test");
    std::string serverGot, clientGot, hello;
    client.receive({}, clientGot, hello);
    pump(client, server, clientGot, serverGot, hello);
    EXPECT_TRUE(client.failed());
    EXPECT_FALSE(client.established());
}

TEST(TlsFingerprint, ComparesWithoutCaseColonsOrPrefix) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The last two rows matter most: an empty fingerprint, or a bare prefix, does not even equal
    // itself. Otherwise a peer without a certificate would match a setting left empty.
    for (const Case& c : std::initializer_list<Case>{
             {"sha256:AB:CD:01", "sha256:ab:cd:01", true},
             {"sha256:AB:CD:01", "ABCD01", true},
             {"SHA256:abcd01", "ab:cd:01", true},
             {"sha256:AB:CD:01", "sha256:AB:CD:02", false},
             {"", "", false},
             {"sha256:", "sha256:", false},
         })
        EXPECT_EQ(sameFingerprint(c.a, c.b), c.same) << c.a << " / " << c.b;
}

#ifdef __linux__

// A TLS client of our own over a real loopback socket, pumping its session.
struct TlsPeer {
    TlsPeer(SSL_CTX* context, std::uint16_t port)
        : session(context, TlsSession::Role::client, "talker.test") {
        socket.connectToHost(QHostAddress::LocalHost, port);
        std::string hello, none;
        // The hello is written while the socket is still connecting; Qt keeps it and sends it once
        // the connection is up.
        session.receive({}, none, hello);
        socket.write(hello.data(), static_cast<qint64>(hello.size()));
    }
    // Nothing calls this by itself, so tests call it inside their runUntil conditions. What the
    // session answers must be written back, or the handshake would stand still.
    void pumpIn() {
        const QByteArray arrived = socket.readAll();
        std::string wire;
        session.receive(std::string_view(arrived.constData(), arrived.size()), got, wire);
        if (!wire.empty()) socket.write(wire.data(), static_cast<qint64>(wire.size()));
    }
    void send(const std::string& text) {
        std::string wire;
        session.send(text);
        session.flush(wire);
        socket.write(wire.data(), static_cast<qint64>(wire.size()));
    }
    QTcpSocket socket;
    TlsSession session;
    std::string got;
};

struct LayerEvents : SocketEvents {
    explicit LayerEvents(SocketLayer& layer) : layer(layer) {}
    // The answer is kept even when accept fails, so tests check that the number is positive before
    // using it.
    void onConnectionWaiting(int listener) override { accepted.push_back(layer.accept(listener)); }
    void onConnected(int conn) override { connected.push_back(conn); }
    void onData(int conn) override { received[conn] += layer.read(conn); }
    void onPeerClosed(int conn) override { closed.push_back(conn); }
    void onError(int conn) override { errors.push_back(conn); }
    void onHostName(int, const std::string&) override {}
    bool isClosed(int conn) const { return std::count(closed.begin(), closed.end(), conn) > 0; }
    SocketLayer& layer;
    std::vector<int> accepted, connected, closed, errors;
    std::map<int, std::string> received;
};

class EpollTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureQtApp(); }
    void SetUp() override {
        layer.setEvents(&events);
        // The certificate comes before listenTls, and it is loaded from the files that pki has
        // already made, so the layer presents the certificate whose fingerprint pki knows.
        ASSERT_TRUE(layer
                        .useCertificate(pki.dir.path() + "/tls.crt", pki.dir.path() + "/tls.key",
                                        "talker.test")
                        .loaded);
        ASSERT_TRUE(layer.listenTls(tlsListener, 0));
        port = layer.listenerPort(tlsListener);
    }
    // The count is the total accepted since the test began, not how many more to wait for. Gives
    // the newest connection, or -1 when time runs out.
    int nextAccepted(std::size_t count) {
        return runUntil([&] { return events.accepted.size() >= count; }) ? events.accepted.back()
                                                                         : -1;
    }
    Pki pki;
    EpollSocketLayer layer;
    LayerEvents events{layer};
    std::uint16_t port = 0;
};

TEST_F(EpollTls, AClientLogsOnThroughTheLayerAndGetsAnOrderlyClose) {
    TlsPeer peer(pki.context.client(), port);
    const int conn = nextAccepted(1);
    ASSERT_GT(conn, 0);
    EXPECT_TRUE(layer.isEncrypted(conn));
    // The greeting is written at once, before the handshake has finished.
    ASSERT_TRUE(layer.write(conn, "Enter your name: "));
    // The condition does work as well as test: each check moves bytes through the peer's session,
    // without which neither handshake nor greeting would get on.
    ASSERT_TRUE(runUntil([&] {
        peer.pumpIn();
        return peer.got == "Enter your name: ";
    }));
    peer.send("bob\r\n");
    ASSERT_TRUE(runUntil([&] { return events.received[conn] == "bob\r\n"; }));
    const std::string big(200 * 1024, 'x');
    ASSERT_TRUE(layer.write(conn, big));
    // Closed with 200 KiB just written; the peer must still get all of it, 17 + 204800 = 204817
    // bytes with the greeting, before the socket ends.
    layer.close(conn);
    ASSERT_TRUE(runUntil([&] {
        peer.pumpIn();
        return peer.got.size() == 17 + big.size() &&
               peer.socket.state() == QAbstractSocket::UnconnectedState;
    }));
    // Had the connection ended without a close_notify, the session could not tell the end from a
    // text cut short.
    EXPECT_FALSE(peer.session.failed());
    layer.release(conn);
}

TEST_F(EpollTls, GarbageInsteadOfAClientHelloIsClosedAtOnce) {
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    const int conn = nextAccepted(1);
    ASSERT_GT(conn, 0);
    raw.write("bob\r\nsecret\r\n");
    ASSERT_TRUE(runUntil([&] { return events.isClosed(conn); }));
    // Exactly one error, and for this connection.
    EXPECT_EQ(events.errors, std::vector<int>{conn});
    // The typed text must not come through as data, since it was never decrypted.
    EXPECT_TRUE(events.received[conn].empty());
    layer.release(conn);
}

TEST_F(EpollTls, AHandshakeThatNeverFinishesFailsAtItsLimit) {
    // Set before the client connects, so that the short limit covers its handshake.
    layer.setHandshakeLimit(std::chrono::milliseconds(200));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    const int conn = nextAccepted(1);
    ASSERT_GT(conn, 0);
    ASSERT_TRUE(runUntil([&] { return events.isClosed(conn); }));
    EXPECT_EQ(events.errors, std::vector<int>{conn});
    layer.release(conn);
}

TEST_F(EpollTls, AnOutgoingConnectionStartsTlsAndSeesThePeersFingerprint) {
    // The layer plays both ends here: out is the connection it makes, in the one its own listener
    // accepts.
    const int out = layer.connectTo("127.0.0.1", port);
    ASSERT_TRUE(runUntil([&] { return !events.connected.empty(); }));
    // An outgoing connection begins as plain text and changes over only when startTls is called.
    EXPECT_FALSE(layer.isEncrypted(out));
    ASSERT_TRUE(layer.startTls(out, {}));
    // Written while the handshake runs: it waits for it.
    ASSERT_TRUE(layer.write(out, "NUTS\n"));
    const int in = nextAccepted(1);
    ASSERT_GT(in, 0);
    ASSERT_TRUE(runUntil([&] { return events.received[in] == "NUTS\n"; }));
    EXPECT_TRUE(layer.isEncrypted(out));
    // Nobody signed the certificate, yet no error is reported; the fingerprint is what tells the
    // caller whom it reached.
    EXPECT_EQ(layer.peerFingerprint(out), pki.info.fingerprint);
    EXPECT_TRUE(events.errors.empty());
    layer.release(in);
    layer.release(out);
}

TEST_F(EpollTls, PlainTextBeforeTheSwitchIsGarbageToATlsListener) {
    const int out = layer.connectTo("127.0.0.1", port);
    ASSERT_TRUE(runUntil([&] { return !events.connected.empty(); }));
    // These bytes leave unencrypted ahead of the handshake, and the listener, which expects TLS
    // from the first byte, fails on them.
    ASSERT_TRUE(layer.write(out, "STARTTLS\r\n"));
    ASSERT_TRUE(layer.startTls(out, {}));
    const int in = nextAccepted(1);
    ASSERT_GT(in, 0);
    // The failure must be seen at both ends, not only by the one that received the plain text.
    ASSERT_TRUE(runUntil([&] { return events.isClosed(in) && events.isClosed(out); }));
    EXPECT_TRUE(events.received[in].empty());
    layer.release(in);
    layer.release(out);
}

#endif

} // namespace
