// Two talkers link up, each way round, and the refusals of a link connection.
#include <gtest/gtest.h>

#include "core/shutdown.h"
#include "netlink/linkpair.h"

namespace {

// Walks through the netlink handshake on fake sockets. The called side greets with its version and
// grants or denies the connection; the caller then sends its password and version, and gets either
// its access or a disconnect. Some tests relay between two talkers with LinkPair, others play the
// caller with Caller, and others script the called side by hand. Time moves only when a test
// advances the clock, and a heartbeat or a run of the loop must follow for the talker to act on
// it.
TEST(Handshake, AshbyDialsBrillAndBothSeeTheLinkUp) {
    LinkPair p(linkFile("brill.test", "sesame"),
               linkFile(LinkPair::ashbyAddress, "sesame", true, false));
    // Both users are online before the call, so they can receive the announcement checked below.
    auto anna = p.a->login("anna");
    auto bert = p.b->login("bert");
    ASSERT_TRUE(p.dial());

    const NetlinkRecord& atAshby = p.linkOf(*p.a);
    const NetlinkRecord& atBrill = p.linkOf(*p.b);
    EXPECT_EQ(atAshby.state, linkOperational);
    EXPECT_EQ(atBrill.state, linkOperational);
    EXPECT_EQ(atAshby.remoteVersion, "3.3.3Fenmarrow1.0");
    EXPECT_TRUE(atAshby.sameSoftware);
    EXPECT_EQ(atBrill.remoteVersion, "3.3.3") << "the side that accepted gets no greeting";
    // Brill lets Ashby's users in only; from Ashby that is the way out.
    EXPECT_EQ(atAshby.access, accessOut);
    EXPECT_EQ(atBrill.access, accessIn);
    EXPECT_EQ(anna->takePlain(), "SYSTEM: New connection to service Brill in the Lobby\r\n");
    EXPECT_EQ(bert->takePlain(), "SYSTEM: New connection to service Ashby in the Lobby\r\n");
    EXPECT_TRUE(sawLog(p.a->console, "Connection made to Brill"));
    EXPECT_TRUE(sawLog(p.b->console, "Incoming netlink from Ashby"));
    EXPECT_EQ(p.a->console.links, 1);
    EXPECT_EQ(p.b->console.links, 1);
    EXPECT_EQ(p.a->resolver.lookups, 0) << "an outgoing call needs no check of our own";
}

TEST(Handshake, AshbyResolvesBrillsNameBeforeTakingItsCall) {
    LinkPair p(linkFile("brill.test", "sesame"), linkFile("ashby.test", "sesame"));
    p.a->resolver.addresses["brill.test"] = {"::ffff:10.0.0.2"};
    // Set before the calls arrive, so both stay undecided until answerAll().
    p.a->resolver.deferred = true;
    const int stranger = p.a->sockets.clientConnect(netlinkListener, "10.0.0.9");
    ASSERT_TRUE(p.dial(false));
    EXPECT_EQ(p.linkOf(*p.a).state, linkDown) << "the caller waits for the name lookup";
    EXPECT_EQ(p.a->sockets.takeOutput(stranger), "");
    p.a->resolver.answerAll();
    EXPECT_EQ(p.a->sockets.takeOutput(stranger), "NUTS 3.3.3Fenmarrow1.0\nDENIED CONNECT 1\n")
        << "brill.test names another address";
    // The first pump inside dial() found no greeting to carry. Now that the lookup is answered,
    // this one takes the handshake to its end.
    p.pump();
    EXPECT_EQ(p.linkOf(*p.a).state, linkOperational);
    EXPECT_EQ(p.linkOf(*p.b).state, linkOperational);
    EXPECT_EQ(p.linkOf(*p.b).access, accessBoth);
}

TEST(Handshake, IncomingRefusals) {
    auto t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    const std::string hello = "NUTS 3.3.3Fenmarrow1.0\n";

    // An address that no link file lists is greeted, denied with code 1 and closed without being
    // asked for a password.
    Caller stranger(*t, "192.0.2.9");
    EXPECT_EQ(stranger.heard(), hello + "DENIED CONNECT 1\n");
    EXPECT_TRUE(t->sockets.closedByServer(stranger.conn));
    EXPECT_TRUE(sawLog(t->console, "unlisted site refused: 192.0.2.9"));

    struct Case {
        const char* first;
        const char* answer;
    };
    // A wrong password, an empty one (two spaces in a row), another command and an empty line all
    // get the same answer.
    const Case cases[] = {
        {"VERIFICATION wrong 3.3.3\n", "DISCONNECT\n"},
        {"VERIFICATION  3.3.3\n", "DISCONNECT\n"},
        {"HELLO there\n", "DISCONNECT\n"},
        {"\n", "DISCONNECT\n"},
    };
    for (const Case& k : cases) {
        Caller c(*t, LinkPair::ashbyAddress);
        EXPECT_EQ(c.heard(), hello + "GRANTED CONNECT\n");
        EXPECT_EQ(c.says(k.first), k.answer) << k.first;
        EXPECT_TRUE(t->sockets.closedByServer(c.conn)) << k.first;
        EXPECT_EQ(netlinks(t->s)[0].state, linkDown);
        // Record 0 is Ashby's own. Until it verifies, a caller sits in a reception record, here
        // the first one at index 1, and a socket of 0 marks that as free.
        EXPECT_EQ(netlinks(t->s)[1].linkSocket, 0) << "the reception record is free again";
    }
    EXPECT_TRUE(sawLog(t->console, "Wrong netlink password from 10.0.0.1"));

    // A second caller from the site is heard too; the first to verify takes the link.
    Caller first(*t, LinkPair::ashbyAddress);
    first.heard();
    // Called while the first is still unverified: being heard does not claim the link.
    Caller second(*t, LinkPair::ashbyAddress);
    EXPECT_EQ(second.heard(), hello + "GRANTED CONNECT\n");
    EXPECT_EQ(first.says("KA\n"), "") << "a keepalive while verifying is no fault";
    EXPECT_EQ(first.says("VERIFICATION sesame 3.3.3\n"), "VERIFY OK ALL\n");
    EXPECT_EQ(netlinks(t->s)[0].state, linkOperational);
    // The 14 is the length of "VERIFY OK ALL" with its newline.
    EXPECT_EQ(netlinks(t->s)[0].bytesOut, 34 + 14) << "the count starts again, then the answer";
}

// Callers from the peer's own host that say nothing, or guess wrong, must not
// keep the real peer out.
TEST(Handshake, SilentCallersFromTheSiteDoNotKeepThePeerOut) {
    for (const int silent : {1, 4, 30}) {
        auto t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
        std::vector<std::unique_ptr<Caller>> mute;
        for (int i = 0; i < silent; ++i)
            mute.push_back(std::make_unique<Caller>(*t, LinkPair::ashbyAddress));
        // The peer calls last, with the silent connections still open, since a Caller does not
        // hang up when it is destroyed.
        Caller peer(*t, LinkPair::ashbyAddress);
        EXPECT_TRUE(peer.verifies("sesame")) << silent << " silent callers";
        EXPECT_EQ(netlinks(t->s)[0].state, linkOperational) << silent << " silent callers";
        // The link must hold the peer's own connection and not that of a silent caller from the
        // same address.
        EXPECT_EQ(netlinks(t->s)[0].linkSocket, peer.conn);
    }

    // A caller gets ten seconds for its first line, not a minute.
    auto t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    Caller mute(*t, LinkPair::ashbyAddress);
    mute.heard();
    // Nine seconds and then one more put the two heartbeats on either side of the limit.
    t->clock.advance(9);
    heartbeat(t->s);
    EXPECT_FALSE(t->sockets.closedByServer(mute.conn));
    t->clock.advance(1);
    heartbeat(t->s);
    EXPECT_TRUE(t->sockets.closedByServer(mute.conn));
}

TEST(Handshake, WrongPasswordsFromTheSiteAreSlowedNotLockedOut) {
    auto t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    // Five guesses, guess0 to guess4, are refused at once. Each needs a new caller because the
    // refusal closes the connection.
    for (int i = 0; i < 5; ++i) {
        Caller c(*t, LinkPair::ashbyAddress);
        c.heard();
        EXPECT_EQ(c.says("VERIFICATION guess" + std::to_string(i) + " 3.3.3\n"), "DISCONNECT\n");
    }
    EXPECT_TRUE(sawLog(t->console, "Wrong netlink password from 10.0.0.1"));
    // The sixth wrong guess waits for its answer, and holds no place meanwhile.
    Caller slowed(*t, LinkPair::ashbyAddress);
    slowed.heard();
    EXPECT_EQ(slowed.says("VERIFICATION guess5 3.3.3\n"), "");
    EXPECT_FALSE(t->sockets.closedByServer(slowed.conn));
    Caller peer(*t, LinkPair::ashbyAddress);
    EXPECT_EQ(peer.heard(), "NUTS 3.3.3Fenmarrow1.0\nGRANTED CONNECT\n");
    EXPECT_EQ(peer.says("VERIFICATION sesame 3.3.3\n"), "VERIFY OK ALL\n")
        << "the right password is answered at once";
    // The delayed refusal arrives once two seconds have passed and a heartbeat has run.
    t->clock.advance(2);
    heartbeat(t->s);
    EXPECT_EQ(slowed.heard(), "DISCONNECT\n");
    EXPECT_TRUE(t->sockets.closedByServer(slowed.conn));
    // The late refusal closes only the slowed caller; the link the peer took in the meantime stays
    // up.
    EXPECT_EQ(netlinks(t->s)[0].state, linkOperational);
}

TEST(Handshake, ACallerMustGiveThePasswordOfALinkThatListsIt) {
    auto t = linkedTalker({{"Alpha.S", linkFile("10.0.0.1", "alpha-secret")},
                           {"Beta.S", linkFile("10.0.0.2", "beta-secret")}});
    // Finds a link by name, so the checks do not depend on load order. An unknown name gives the
    // last record, as a reference has to be returned.
    auto link = [&](const std::string& name) -> const NetlinkRecord& {
        for (const NetlinkRecord& l : netlinks(t->s))
            if (l.name == name) return l;
        return netlinks(t->s).back();
    };
    // Calls from Beta's address with Alpha's password. The password is good only for a link that
    // lists the caller's address, so Alpha stays down.
    Caller thief(*t, "10.0.0.2");
    thief.heard();
    EXPECT_EQ(thief.says("VERIFICATION alpha-secret 3.3.3\n"), "DISCONNECT\n");
    EXPECT_EQ(link("Alpha").state, linkDown);
    Caller beta(*t, "10.0.0.2");
    EXPECT_TRUE(beta.verifies("beta-secret"));
    EXPECT_EQ(link("Beta").state, linkOperational);
    EXPECT_EQ(link("Beta").linkSocket, beta.conn);

    // A site named by its host name counts once the name is looked up, even
    // when another link lists the caller's address as written.
    auto u = linkedTalker({{"Alpha.S", linkFile("10.0.0.1", "alpha-secret")},
                           {"Gamma.S", linkFile("gamma.test", "gamma-secret")}});
    u->resolver.addresses["gamma.test"] = {"10.0.0.1"};
    Caller gamma(*u, "10.0.0.1");
    EXPECT_TRUE(gamma.verifies("gamma-secret"));
}

TEST(Handshake, ARefusedConnectGoesDownAndSaysWhy) {
    auto t = linkedTalker({{"ghost.S", linkFile("ghost.test", "sesame")}});
    connectLink(t->s, 0);
    const int conn = t->sockets.outgoing(0).conn;
    // The error comes before the close, and its text must reach the log line.
    t->sockets.clientError(conn, "Connection refused");
    t->sockets.clientClose(conn);
    EXPECT_EQ(netlinks(t->s)[0].state, linkDown);
    EXPECT_TRUE(sawLog(t->console, "Netlink connection to ghost failed: Connection refused"));
}

TEST(Handshake, OutgoingRefusalsEndInDown) {
    struct Case {
        const char* peer;
        const char* reply;
        const char* logged;
    };
    // Each peer text is sent in one piece, and reply is everything the talker writes back. Only a
    // granted connection draws out the password: after a denial or a bad greeting the sole answer
    // is DISCONNECT. A null logged means that no log line is checked.
    const Case cases[] = {
        {"NUTS 3.3.3\nDENIED CONNECT 2\n", "DISCONNECT\n", "refused our connection, code 2"},
        {"NUTS 3.3.3\nGRANTED CONNECT\nVERIFY BAD\n",
         "VERIFICATION sesame 3.3.3Fenmarrow1.0\nDISCONNECT\n", "refused our password"},
        {"NUTS 3.3.3\nGRANTED CONNECT\nVERIFY OK SIDEWAYS\n",
         "VERIFICATION sesame 3.3.3Fenmarrow1.0\nDISCONNECT\n", "Invalid access sent"},
        {"HELLO\n", "DISCONNECT\n", nullptr},
    };
    for (const Case& k : cases) {
        auto t = linkedTalker({{"Brill.S", linkFile("brill.test", "sesame")}});
        auto anna = t->login("anna");
        connectLink(t->s, 0);
        const int conn = t->sockets.outgoing(0).conn;
        EXPECT_EQ(t->sockets.outgoing(0).host, "brill.test");
        t->sockets.completeConnect(conn);
        t->sockets.clientSend(conn, k.peer);
        EXPECT_EQ(t->sockets.takeOutput(conn), k.reply) << k.peer;
        EXPECT_TRUE(t->sockets.closedByServer(conn)) << k.peer;
        EXPECT_EQ(netlinks(t->s)[0].state, linkDown) << k.peer;
        if (k.logged) EXPECT_TRUE(sawLog(t->console, k.logged)) << k.peer;
        // Anna is online throughout, so an announcement of the link would show up here.
        EXPECT_EQ(anna->takePlain(), "") << "no link came up: " << k.peer;
    }
}

TEST(Handshake, GreetingAndGrantInOneReadGetOneVerification) {
    auto t = linkedTalker({{"Brill.S", linkFile("brill.test", "sesame")}});
    connectLink(t->s, 0);
    const int conn = t->sockets.outgoing(0).conn;
    t->sockets.completeConnect(conn);
    // All three lines arrive together. Each must be handled in its turn, with the password sent
    // once, after the grant.
    t->sockets.clientSend(conn, "NUTS 3.3.3Other2.0\nGRANTED CONNECT\nVERIFY OK OUT\n");
    EXPECT_EQ(t->sockets.takeOutput(conn), "VERIFICATION sesame 3.3.3Fenmarrow1.0\n");
    EXPECT_EQ(netlinks(t->s)[0].state, linkOperational);
    // The greeting names Other2.0, so the version is accepted but does not count as the same
    // software.
    EXPECT_FALSE(netlinks(t->s)[0].sameSoftware);
    EXPECT_EQ(netlinks(t->s)[0].access, accessIn) << "the peer's Out is our In";
}

TEST(Handshake, AVerifiedLinkRefusesASecondConnection) {
    auto t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")},
                           {"Cobb.S", linkFile("10.0.0.3", "other")}});
    Caller first(*t, LinkPair::ashbyAddress);
    first.heard();
    EXPECT_EQ(first.says("VERIFICATION sesame 3.3.3\n"), "VERIFY OK ALL\n");
    // This caller is greeted as usual and gives the right password. It is refused because the link
    // is already operational.
    Caller again(*t, LinkPair::ashbyAddress);
    again.heard();
    EXPECT_EQ(again.says("VERIFICATION sesame 3.3.3\n"), "DISCONNECT\n");
    EXPECT_EQ(netlinks(t->s)[0].linkSocket, first.conn) << "the link keeps its connection";
    EXPECT_EQ(netlinks(t->s)[0].state, linkOperational);
}

TEST(Handshake, KeepalivesAndTimeOutsRunWithTheHeartbeat) {
    LinkPair p;
    ASSERT_TRUE(p.dial());
    const int conn = p.linkOf(*p.a).linkSocket;
    heartbeat(p.a->s);
    // Taking the keepalive here also keeps it from the relay, so the next pump carries only
    // Brill's.
    EXPECT_EQ(p.a->sockets.takeOutput(conn), "KA\n");
    heartbeat(p.b->s);
    p.pump();
    EXPECT_EQ(p.linkOf(*p.a).state, linkOperational) << "a keepalive is never answered";

    // A peer that never answers: Connecting for a minute, then closed.
    auto t = linkedTalker({{"Brill.S", linkFile("brill.test", "sesame")}});
    connectLink(t->s, 0);
    // At 59 seconds the call is still pending; the sixtieth ends it.
    t->clock.advance(59);
    heartbeat(t->s);
    EXPECT_EQ(netlinks(t->s)[0].state, linkConnecting);
    t->clock.advance(1);
    heartbeat(t->s);
    EXPECT_EQ(netlinks(t->s)[0].state, linkDown);
    EXPECT_TRUE(sawLog(t->console, "Brill timed out while connecting"));

    // Between ticks, the handshake's own timer closes it on time.
    connectLink(t->s, 0);
    ASSERT_EQ(netlinks(t->s)[0].state, linkConnecting);
    t->clock.advance(60);
    // No heartbeat this time: running the loop alone must fire the timer.
    t->loop.runWaiting();
    EXPECT_EQ(netlinks(t->s)[0].state, linkDown);

    // And a caller that never verifies.
    auto u = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    Caller mute(*u, LinkPair::ashbyAddress);
    mute.heard();
    u->clock.advance(60);
    heartbeat(u->s);
    EXPECT_TRUE(u->sockets.closedByServer(mute.conn));
    // The reception record of the silent caller is free again.
    EXPECT_EQ(netlinks(u->s)[1].linkSocket, 0);
}

TEST(Handshake, CloseDownTellsTheLinkAndSendsVisitorsHome) {
    LinkPair p;
    ASSERT_TRUE(p.dial());
    const int conn = p.linkOf(*p.a).linkSocket;
    closeDown(p.a->s);
    // The goodbye must be written before the socket closes. Taking it here means the relay does
    // not deliver it, so Brill learns of the end from the closed connection alone.
    EXPECT_EQ(p.a->sockets.takeOutput(conn), "DISCONNECT\n");
    EXPECT_TRUE(p.a->sockets.closedByServer(conn));
    p.pump();
    EXPECT_EQ(p.linkOf(*p.b).state, linkDown);
    EXPECT_TRUE(sawLog(p.b->console, "Ashby has disconnected"));
}

} // namespace
