// What a peer may do to this talker through its visitors, and what this talker
// owes a peer: who may arrive, how many, what text crosses, and who leaves.
#include <gtest/gtest.h>

#include "accounts/userfile.h"
#include "mail/messages.h"
#include "netlink/linkpair.h"

namespace {

// Brill with a link to Ashby, and the test playing Ashby on a verified link.
struct Host {
    // The talker is declared first, so it outlives the caller connected to it.
    std::unique_ptr<TestServer> t;
    std::unique_ptr<Caller> peer;

    // linkExtra is added to the link file, while settings go to the talker itself, so a test can
    // set the same key in both places.
    explicit Host(const std::string& linkExtra = "", std::string_view settings = "") {
        t = linkedTalker({{"Ashby.S", linkFile(LinkPair::ashbyAddress, "sesame") + linkExtra}},
                         settings);
        peer = std::make_unique<Caller>(*t, LinkPair::ashbyAddress);
        EXPECT_TRUE(peer->verifies("sesame"));
    }
    // The answer to a transfer request, without the blocks that follow it.
    std::string trans(const std::string& name) {
        const std::string said = peer->says("TRANS " + name + " crypted 1 a visitor\n");
        // Keeps the first line with its newline. If nothing was said, find gives npos, adding 1
        // wraps to 0, and the result is an empty string.
        return said.substr(0, said.find('\n') + 1);
    }
};

TEST(Visitors, NamesFollowTheLocalRules) {
    struct Case {
        std::string name;
        bool granted;
    };
    // The lengths lie on both sides of each limit: 3 and 12 letters are granted, 2 and 13 are
    // refused. A digit is refused whatever the length.
    const Case cases[] = {
        {"Amy", true},
        {"Abcdefghijkl", true},
        {"Al", false},
        {"Abcdefghijklm", false},
        {std::string(300, 'a'), false},
        {"Ann3", false},
    };
    Host h;
    for (const Case& k : cases) {
        const std::string answer = h.trans(k.name);
        EXPECT_EQ(answer,
                  (k.granted ? "GRANTED " : "DENIED ") + k.name + (k.granted ? "" : " 6") + "\n")
            << k.name.size() << " letters";
        // A granted stranger gets an account at once, and a refused name must leave none behind.
        // The failure text gives the length because one of the names is 300 letters long.
        EXPECT_EQ(userExists(h.t->s, k.name), k.granted) << k.name.size() << " letters";
    }
}

TEST(Visitors, OneLinkBringsNoMoreThanItsShare) {
    struct Case {
        const char* linkKey;
        const char* setting;
        int allowed;
    };
    // With nothing set, 20 visitors may come. The talker's setting changes that to 2, and a key in
    // the link file goes before the setting, even when it allows more: 3 over 1.
    const Case cases[] = {
        {"", "", 20},
        {"", "max_visitors = 2\r\n", 2},
        {"max_visitors = 3\r\n", "max_visitors = 1\r\n", 3},
    };
    const std::string names = "abcdefghijklmnopqrstuvwxyz";
    for (const Case& k : cases) {
        Host h(k.linkKey, k.setting);
        // Runs one past the limit, so the last request of each case is the one refused.
        for (int i = 0; i <= k.allowed; ++i) {
            // The two letters keep the names distinct without digits, which the name rules refuse:
            // i = 0 gives Visaa and i = 20 gives Visua.
            const std::string name = std::string("Vis") + names[i % 26] + names[i / 26];
            const bool granted = i < k.allowed;
            EXPECT_EQ(h.trans(name),
                      (granted ? "GRANTED " : "DENIED ") + name + (granted ? "" : " 6") + "\n")
                << k.linkKey << k.setting << " visitor " << i + 1;
        }
        // One leaving makes room for another.
        h.peer->says("REL Visaa\n");
        EXPECT_EQ(h.trans("Latecomer"), "GRANTED Latecomer\n") << k.linkKey << k.setting;
    }
}

TEST(Visitors, AUsersTextNeverReadsAsALinkCommand) {
    Host h;
    // The board text is full of lines that begin with link command words. Sent unchanged, its EMSG
    // would end the block early, and the peer would take the lines after it for commands.
    writeTextFile(boardPath(h.t->s, "Lobby"), "From: Bert [ Sunday 20 December 2026 at 14:00 ]\r\n"
                                              "ERROR x\r\nDISCONNECT now\r\nEMSG\r\nKA\r\n"
                                              "MSG Anna\r\nREL Bert\r\nplain words\r\n\r\n");
    ASSERT_EQ(h.trans("Anna"), "GRANTED Anna\n");
    const std::string block = h.peer->says("ACT Anna read\n");
    // Each line that begins with a command word crosses with a space in front, while plain text is
    // left as it is.
    for (const char* line :
         {"\n ERROR x", "\n DISCONNECT now", "\n MSG Anna", "\n REL Bert", "\nplain words"})
        EXPECT_NE(block.find(line), std::string::npos) << block;
    EXPECT_EQ(block.rfind("MSG Anna\n", 0), 0u) << block;
    // "\nEMSG\n" is 6 characters long, so finding it first at size - 6 means that there is none
    // before the end.
    EXPECT_EQ(block.find("\nEMSG\n"), block.size() - 6) << "one end, the block's own: " << block;
    EXPECT_EQ(netlinks(h.t->s)[0].state, linkOperational);
}

TEST(Visitors, ColourCodesTravelAsCodes) {
    Host h;
    ASSERT_EQ(h.trans("Anna"), "GRANTED Anna\n");
    // The visitor's own words come back to the peer in the block, with the colour code still
    // written as ~FR.
    const std::string block = h.peer->says("ACT Anna emote ~FRwaves\n");
    EXPECT_EQ(block.find('\x1b'), std::string::npos) << "the peer renders them itself: " << block;
    EXPECT_NE(block.find("~FRwaves"), std::string::npos) << block;
}

// Anna is already across when each test begins. The ASSERTs are in SetUp because a fatal failure
// there keeps the test body from running without a visit.
struct Away : ::testing::Test {
    LinkPair p;
    std::unique_ptr<TestClient> anna = p.a->login("anna");
    std::unique_ptr<TestClient> bert = p.b->login("bert");

    void SetUp() override {
        ASSERT_TRUE(p.dial());
        p.type(*anna, ".go brill");
        ASSERT_NE(p.b->slotOf("Anna"), 0);
        anna->takePlain();
        bert->takePlain();
    }
};

TEST_F(Away, TextFromThePeerReachesTheUserWithoutControlBytes) {
    const int link = p.linkOf(*p.a).linkSocket;
    // The block mixes a screen clear, a title sequence, a bell, a backspace and a carriage return
    // with one of our own colour codes.
    p.a->sockets.clientSend(link, "MSG Anna\n\x1b[2J\x1b]0;owned\x07~FRred\x08\x0d text\x1b[0m\n"
                                  "second\x1b\nEMSG\n");
    // The raw output is read here, because the escape sequences are what is being checked.
    const std::string raw = anna->output();
    // ~FR becomes the terminal's red. The backspace and carriage return between "red" and " text"
    // vanish, so the two join up.
    EXPECT_NE(raw.find("\x1b[31mred text"), std::string::npos) << "our own code is rendered";
    EXPECT_NE(raw.find("second"), std::string::npos);
    for (const char* gone : {"\x1b[2J", "\x1b]", "\x07", "\x08", "\x0d text"})
        EXPECT_EQ(raw.find(gone), std::string::npos) << "the peer's control bytes are gone";
}

TEST_F(Away, ADroppedConnectionLeavesTheFarSideAtOnce) {
    // Nothing is typed before the drop, so Ashby itself must tell Brill that she has gone.
    anna->close();
    p.pump();
    EXPECT_EQ(p.b->slotOf("Anna"), 0) << "no ghost stays at Brill";
    EXPECT_TRUE(sawLog(p.b->console, "Anna returns to Ashby"));

    // She comes back and walks across again; a drop while her request is
    // pending leaves nobody behind either.
    auto again = p.a->login("anna");
    p.type(*again, ".go brill");
    EXPECT_NE(p.b->slotOf("Anna"), 0);
    p.type(*again, ".home");
    // The request is typed without carrying it to Brill, and the connection closes before an
    // answer can come. The pump then delivers what Ashby had sent, and no visitor may be left at
    // the end of it.
    again->type(".go brill");
    again->close();
    p.pump();
    EXPECT_EQ(p.b->slotOf("Anna"), 0);
}

TEST_F(Away, ASessionTakenOverWhileAwayStaysAcross) {
    // The old connection is still open when the second logon arrives. Her next line must go to
    // Brill from the new one.
    auto second = p.a->login("anna");
    p.pump();
    EXPECT_NE(p.b->slotOf("Anna"), 0);
    p.type(*second, "still here");
    EXPECT_EQ(bert->takePlain(), "Anna says: still here\r\n");
}

} // namespace
