// What Brill makes of the bytes a linked peer sends, however TCP cuts them.
#include <gtest/gtest.h>

#include "core/output.h"
#include "mail/messages.h"
#include "netlink/linkpair.h"

namespace {

// Brill with Bert on, and a peer from Ashby's address that has verified.
struct Peer {
    std::unique_ptr<TestServer> t =
        linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    // Bert logs on before the peer connects, and what he has seen by the end of the constructor is
    // dropped.
    std::unique_ptr<TestClient> bert = t->login("bert");
    int conn = -1;

    // Work left waiting by the new connection has to run before the peer sends its password. The
    // handshake output is then taken away, so send() returns only answers to what a test sent.
    Peer() {
        conn = t->sockets.clientConnect(netlinkListener, LinkPair::ashbyAddress);
        t->loop.runWaiting();
        t->sockets.clientSend(conn, "VERIFICATION sesame 3.3.3\n");
        t->sockets.takeOutput(conn);
        EXPECT_EQ(netlinks(t->s)[0].state, linkOperational);
        bert->takePlain();
    }
    // Sends the pieces one read each; returns what Brill answered.
    std::string send(const std::vector<std::string>& pieces) {
        for (const std::string& piece : pieces) t->sockets.clientSend(conn, piece);
        return t->sockets.takeOutput(conn);
    }
    bool closed() { return t->sockets.closedByServer(conn); }
};

// Peer is kept apart from the fixture so that the limit test can start each case on a new link,
// since every case there ends with the link closed.
struct Wire : ::testing::Test, Peer {};

TEST_F(Wire, MessagesAreLinesHoweverTheReadsCutThem) {
    // Only two of the five lines are answered: FOO with ERROR, and EXISTS? with EXISTS_YES. A
    // keepalive, the PRM line and a received ERROR get no reply. Answering ERROR with ERROR could
    // go on for ever between two talkers.
    const std::string stream = "KA\nFOO bar\nEXISTS? bert anna\nPRM Bert\nERROR\n";
    const std::string answer = "ERROR\nEXISTS_YES bert anna\n";
    EXPECT_EQ(send({stream}), answer) << "joined in one read";
    // Every cut leaves two pieces that are not empty. The same link is used throughout, so a
    // remainder left over from one round would spoil the answer of the next.
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(send({stream.substr(0, cut), stream.substr(cut)}), answer) << cut;
    std::vector<std::string> bytes;
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(send(bytes), answer) << "a byte a read";
    EXPECT_EQ(send({"\n"}), "ERROR\n") << "an empty line names nothing";
    EXPECT_FALSE(closed());
}

TEST_F(Wire, ABlockArrivesWholeWhereverItIsSplit) {
    const std::string block = "MSG Bert\nHello\nWorld\nEMSG\n";
    // The cut runs through the command line, the text and the end mark. Bert must get the whole
    // text once each time, never a part of it.
    for (std::size_t cut = 0; cut < block.size(); ++cut) {
        EXPECT_EQ(send({block.substr(0, cut), block.substr(cut)}), "") << cut;
        EXPECT_EQ(bert->takePlain(), "Hello\r\nWorld\r\n") << cut;
    }
    // DISCONNECT inside the block is shown to Bert and does not close the link. After EMSG, the
    // last KA is a command again and stays silent.
    EXPECT_EQ(send({"MSG Bert\nKA\nDISCONNECT\nEMSG\nKA\n"}), "")
        << "words inside a block are its text";
    EXPECT_EQ(bert->takePlain(), "KA\r\nDISCONNECT\r\n");
    // A block for an unknown name is still read up to its EMSG. Otherwise "lost" would be taken
    // for a command and answered with ERROR.
    EXPECT_EQ(send({"MSG Nobody\nlost\nEMSG\nMSG Bert\nEMSG\n"}), "");
    EXPECT_EQ(bert->takePlain(), "") << "an unknown name and an empty block are dropped";
}

TEST(WireLimits, OverLongTextClosesTheLink) {
    // This is 65537 bytes, one more than the limit.
    const std::string tooMuch(64 * 1024 + 1, 'x');
    struct Case {
        std::string first;
        std::vector<std::string> rest;
    };
    // The first case is one line that never ends. In the second each line of 40000 is within the
    // limit, but together they pass it, so the text of an open block is added up.
    const Case cases[] = {
        {"", {tooMuch}},
        {"MSG Bert\n", {tooMuch.substr(0, 40000) + "\n", tooMuch.substr(0, 40000) + "\n"}},
    };
    for (const Case& k : cases) {
        Peer w;
        std::vector<std::string> all{k.first};
        all.insert(all.end(), k.rest.begin(), k.rest.end());
        w.send(all);
        EXPECT_TRUE(w.closed());
        EXPECT_EQ(netlinks(w.t->s)[0].state, linkDown);
        EXPECT_TRUE(sawLog(w.t->console, "more than 64 KiB"));
        // Bert sees only the notice: none of the unfinished block reaches him.
        EXPECT_EQ(w.bert->takePlain(), "SYSTEM: Disconnecting from service Ashby in the Lobby\r\n");
    }
}

TEST_F(Wire, UnknownMessagesInEachState) {
    EXPECT_EQ(send({"HELLO\n"}), "ERROR\n") << "Operational";
    EXPECT_FALSE(closed());

    // This caller has not sent its password, so an unknown word ends the connection, where an
    // operational link would only answer ERROR.
    auto verifying = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame")}});
    const int caller = verifying->sockets.clientConnect(netlinkListener, LinkPair::ashbyAddress);
    verifying->loop.runWaiting();
    verifying->sockets.takeOutput(caller);
    verifying->sockets.clientSend(caller, "HELLO\n");
    EXPECT_EQ(verifying->sockets.takeOutput(caller), "DISCONNECT\n") << "Verifying";
    EXPECT_TRUE(verifying->sockets.closedByServer(caller));

    auto connecting = linkedTalker({{"Brill.S", linkFile("brill.test", "sesame")}});
    connectLink(connecting->s, 0);
    const int out = connecting->sockets.outgoing(0).conn;
    connecting->sockets.completeConnect(out);
    // A keepalive is let through in silence even before the handshake is done; any other unknown
    // word there closes the link.
    connecting->sockets.clientSend(out, "KA\n");
    EXPECT_EQ(connecting->sockets.takeOutput(out), "") << "a keepalive while connecting";
    connecting->sockets.clientSend(out, "HELLO\n");
    EXPECT_EQ(connecting->sockets.takeOutput(out), "DISCONNECT\n") << "Connecting";
    EXPECT_TRUE(connecting->sockets.closedByServer(out));
}

TEST_F(Wire, TextsGoOutCutButBlocksKeepTheirEnd) {
    // The text is cut to 1024 characters, and the newline, which stood after the 1030th, is lost
    // with the rest.
    sendLink(t->s, std::string(1030, 'y') + "\n", conn);
    EXPECT_EQ(t->sockets.takeOutput(conn), std::string(1024, 'y'));
    sendLink(t->s, "SAY one\r\ntwo\r\n", conn);
    EXPECT_EQ(t->sockets.takeOutput(conn), "SAY one\ntwo\n") << "no CR goes on a link";
    // The text of a block is cut at the same length, but the line end and EMSG are added after the
    // cut. Without them the peer would go on reading later commands as text.
    sendLinkMessage(t->s, conn, "Anna", std::string(1030, 'z') + "\r\n");
    EXPECT_EQ(t->sockets.takeOutput(conn), "MSG Anna\n" + std::string(1024, 'z') + "\nEMSG\n");
    sendLinkMessage(t->s, conn, "Anna", "\r\n");
    EXPECT_EQ(t->sockets.takeOutput(conn), "") << "an empty text sends no block";
}

TEST_F(Wire, NetMailIsCheckedAndStored) {
    // The names come back exactly as they were asked. One with a path in it gets the same answer
    // as a user who does not exist.
    EXPECT_EQ(send({"EXISTS? bert anna\nEXISTS? nobody anna\nEXISTS? ../x anna\n"}),
              "EXISTS_YES bert anna\nEXISTS_NO nobody anna\nEXISTS_NO ../x anna\n");
    // The mail comes in two reads and has no empty line after the MAIL line, so that line is
    // optional on arrival. The empty one before ENDMAIL is not added to the stored text, which
    // ends with a single empty line.
    EXPECT_EQ(send({"MAIL bert anna\nHello Bert,\n", "see you at the mill.\n\nENDMAIL\n"}), "");
    EXPECT_EQ(bert->takePlain(), "YOU HAVE NEW MAIL!\r\n");
    const std::string box = readTextFile(mailboxPath(t->s, "Bert"));
    EXPECT_EQ(box.rfind("From: Anna@ashby [ ", 0), 0u) << box;
    EXPECT_NE(box.find("Hello Bert,\r\nsee you at the mill.\r\n\r\n"), std::string::npos) << box;
    // The sender's talker is told, with both names in the order they came, so that it can pass the
    // failure on to her.
    EXPECT_EQ(send({"MAIL nobody anna\nlost?\n\nENDMAIL\n"}), "MAILERROR nobody anna\n");
}

} // namespace
