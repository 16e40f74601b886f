// Users walk from Ashby into Brill and back, over two linked test talkers.
#include <functional>

#include <gtest/gtest.h>

#include "accounts/userfile.h"
#include "netlink/linkpair.h"

namespace {

// Anna and Ed at Ashby, Bert at Brill, the link up.
struct Trip {
    LinkPair p;
    // Declared after the pair, so the clients are destroyed before the talkers they are connected
    // to.
    std::unique_ptr<TestClient> anna, ed, bert;

    // A fatal ASSERT returns from its function and cannot be used in a constructor, so a failed
    // dial is only recorded here. The last step drops the greetings, and tests start with empty
    // output.
    Trip() {
        anna = p.a->login("anna");
        // The client is called ed, but the account is edna, and Edna is the name to look up.
        ed = p.a->login("edna");
        bert = p.b->login("bert");
        EXPECT_TRUE(p.dial());
        takeAll();
    }
    void takeAll() {
        anna->takePlain();
        ed->takePlain();
        bert->takePlain();
    }
    // slotOf gives 0 for a name that is not logged on, so call this only for someone who is
    // present.
    UserSlot& at(TestServer& t, const std::string& name) { return t.s.users[t.slotOf(name)]; }
    // Anna counts as away when awayLink gives the socket of the link that carries her; at home it
    // gives -1. A failed ASSERT leaves only this helper, and the calling test goes on.
    void annaCrosses() {
        p.type(*anna, ".go brill");
        ASSERT_EQ(awayLink(p.a->s, p.a->slotOf("Anna")), p.linkOf(*p.a).linkSocket);
        takeAll();
    }
};

// Trip stands apart from the fixture so that the refusal test can build a fresh one for each case.
struct Travel : ::testing::Test, Trip {};

TEST_F(Travel, AUserWalksAcrossTalksThereAndComesHome) {
    p.type(*anna, ".go Brill");
    const std::string seen = anna->takePlain();
    EXPECT_EQ(seen.rfind("You have entered Brill\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("Lobby"), std::string::npos) << "Brill shows where she stands: " << seen;
    EXPECT_NE(seen.find("Bert"), std::string::npos) << seen;
    EXPECT_EQ(ed->takePlain(), "Anna goes off to the Netlink of Brill\r\n");
    EXPECT_EQ(bert->takePlain(), "Anna steps in from cyberspace\r\n");
    const UserSlot& there = at(*p.b, "Anna");
    EXPECT_TRUE(there.remote);
    EXPECT_EQ(there.rank, 2) << "a first visit makes an account at level 2";
    EXPECT_EQ(there.lastsite, "Netlink");
    EXPECT_EQ(there.room, "Lobby");
    // She keeps her slot at Ashby while away. Only its room changes, to the link's name after an
    // @.
    EXPECT_EQ(at(*p.a, "Anna").room, "@Brill");
    EXPECT_TRUE(sawLog(p.b->console, "User Anna transfered from Ashby"));

    p.type(*anna, "hello Brill");
    // The line is spoken at Brill, and her own "You say" comes back over the link.
    EXPECT_EQ(bert->takePlain(), "Anna says: hello Brill\r\n");
    EXPECT_EQ(anna->takePlain(), "You say: hello Brill\r\n");
    EXPECT_EQ(ed->takePlain(), "") << "what she says there is not heard at home";

    // Brill's who lists her as a visitor from Ashby.
    p.type(*bert, ".who");
    const std::string who = bert->takePlain();
    EXPECT_NE(who.find("@ Anna"), std::string::npos) << who;
    // The rank is written straight into the slot, which spares the test a promotion before the
    // command is used.
    p.a->s.users[p.a->slotOf("Edna")].rank = 5;
    p.type(*ed, ".netstat");
    const std::string netstat = ed->takePlain();
    EXPECT_NE(netstat.find("Brill        Operational Both   0  1  Yes 3.3.3Fe brill.test:2001"),
              std::string::npos)
        << netstat;

    p.type(*anna, ".home");
    const std::string back = anna->takePlain();
    EXPECT_EQ(back.rfind("You drift back across the Ethers\r\n", 0), 0u) << back;
    EXPECT_NE(back.find("Edna"), std::string::npos) << "she sees the room she left: " << back;
    EXPECT_EQ(ed->takePlain(), "Anna returns from the Netlink of Brill\r\n");
    // Coming home frees her slot at Brill but leaves the account made by the visit, so a later
    // visit finds it again.
    EXPECT_EQ(p.b->slotOf("Anna"), 0);
    EXPECT_TRUE(sawLog(p.b->console, "Anna returns to Ashby"));
    EXPECT_TRUE(userExists(p.b->s, "anna")) << "her account there stays";
    EXPECT_EQ(awayLink(p.a->s, p.a->slotOf("Anna")), -1);
    EXPECT_TRUE(at(*p.a, "Anna").listening);
    // She is no longer away, so Ashby answers this one itself.
    p.type(*anna, ".home");
    EXPECT_EQ(anna->takePlain(), "This command is for Netlink users only\r\n");
}

// The client's own type is used instead of p.type, so each action stays in Ashby's output, where
// it can be read before Brill gets it.
TEST_F(Travel, WhatAnAwayUserTypesGoesOverAsActions) {
    annaCrosses();
    const int link = p.linkOf(*p.a).linkSocket;
    // Both ; and : become emote. The @ shortcut becomes who and loses the rest of its line, an
    // empty line is sent as NL, and a command loses its dot.
    const std::pair<const char*, const char*> cases[] = {
        {";waves", "ACT Anna emote waves\n"}, {":nods", "ACT Anna emote nods\n"},
        {"@ anything", "ACT Anna who\n"},     {"", "ACT Anna NL\n"},
        {".look", "ACT Anna look\n"},
    };
    for (const auto& [line, act] : cases) {
        anna->type(line);
        EXPECT_EQ(p.a->sockets.takeOutput(link), act) << '"' << line << '"';
    }
}

TEST(TravelRefusals, EachCodeIsShownAndTheUserStaysHome) {
    struct Case {
        std::string go;
        std::function<void(Trip&)> before;
        const char* shown;
    };
    // Each step changes Brill after the link is up and before Anna asks. In the second case the
    // returned client is dropped at once, and the case relies on that Anna still being logged on
    // at Brill.
    const Case cases[] = {
        {".go brill", [](Trip& t) { netlinks(t.p.b->s)[0].incoming = false; },
         "This link is for incoming users only\r\n"},
        {".go brill", [](Trip& t) { t.p.b->login("anna"); },
         "There is a user of the same name logged in at the remote site\r\n"},
        {".go brill wrongword", [](Trip& t) { t.p.b->makeAccount("anna", 2, "other"); },
         "Incorrect password... Use .go <netlink> [password]\r\n"},
    };
    for (const Case& k : cases) {
        // The steps leave Brill changed, so no case may share a pair with another.
        Trip t;
        k.before(t);
        t.p.type(*t.anna, k.go);
        EXPECT_EQ(t.anna->takePlain(), k.shown) << k.go;
        // A refusal must clear the pending request as well as leave her at home. Her next line is
        // then heard in the room at Ashby instead of going over the link.
        EXPECT_FALSE(transferPending(t.p.a->s, t.p.a->slotOf("Anna")));
        EXPECT_EQ(awayLink(t.p.a->s, t.p.a->slotOf("Anna")), -1);
        t.p.type(*t.anna, "still here");
        EXPECT_EQ(t.ed->takePlain(), "Anna says: still here\r\n");
    }
}

TEST_F(Travel, ATypedPasswordIsSentInItsClassicCryptForm) {
    // A password is one word, so a third word gives the usage text and no request is made.
    p.type(*anna, ".go brill open sesame");
    EXPECT_EQ(anna->takePlain(), "Usage: go <room/netlink> [netlink password]\r\n");
    p.type(*anna, ".go brill sesame");
    // Brill stores the text exactly as it arrives. The salt is fixed, so the same password gives
    // the same text on every visit and can be compared with what the first one stored.
    EXPECT_EQ(p.b->s.users[p.b->slotOf("Anna")].password, p.a->hasher.crypt("sesame", "NU"));
    p.type(*anna, ".home");
    // The second visit must bring the same password.
    p.type(*anna, ".go brill sesame");
    EXPECT_NE(p.b->slotOf("Anna"), 0);
    p.type(*anna, ".home");
    anna->takePlain();
    // Without a typed password her stored text from Ashby is sent. Her account at Brill was made
    // with the crypt form of "sesame", so the two differ and she is refused.
    p.type(*anna, ".go brill");
    EXPECT_EQ(anna->takePlain(), "Incorrect password... Use .go <netlink> [password]\r\n")
        << "her stored text is not the password her account there has";
}

// Nothing is carried to Brill between the two commands, so the first request is still open when
// the second is typed. She is told so, yet a second, identical TRANS line goes out.
TEST_F(Travel, GoingTwiceBeforeAnAnswerAsksTwice) {
    const int link = p.linkOf(*p.a).linkSocket;
    anna->type(".go brill");
    anna->type(".go brill");
    EXPECT_EQ(anna->takePlain(), "Already processing a Netlink login for you\r\n");
    const std::string sent = p.a->sockets.takeOutput(link);
    const std::string trans = "TRANS Anna " + at(*p.a, "Anna").password + " 1 is new here\n";
    EXPECT_EQ(sent, trans + trans);
}

TEST_F(Travel, ALinkThatIsNotUpIsSaidSo) {
    // She crosses and returns before the link drops, so the refusal below comes from the state of
    // the link and not from an unfinished visit.
    p.type(*anna, ".go brill");
    p.type(*anna, ".home");
    p.b->s.users[p.b->slotOf("Bert")].rank = 5;
    takeAll();
    p.type(*bert, ".disconnect ashby");
    EXPECT_EQ(bert->takePlain().rfind("Disconnecting service Ashby...\r\n", 0), 0u);
    // Bert closed the link at Brill. Ashby notices the closed connection and tells its own users,
    // naming the link as it knows it.
    EXPECT_EQ(anna->takePlain(), "SYSTEM: Disconnecting from service Brill in the Lobby\r\n");
    p.type(*anna, ".go brill");
    EXPECT_EQ(anna->takePlain(), "This netlink is not connected\r\n");
}

TEST_F(Travel, RemovedThereSendsTheUserHome) {
    // Bert's command removes only the visitor at Brill. Ashby has to learn of it over the link,
    // clear her away state and put her back in the room she left.
    annaCrosses();
    p.b->s.users[p.b->slotOf("Bert")].rank = 5;
    p.type(*bert, ".kill anna");
    EXPECT_EQ(p.b->slotOf("Anna"), 0);
    const std::string seen = anna->takePlain();
    EXPECT_NE(seen.find("You drift back across the Ethers"), std::string::npos) << seen;
    EXPECT_EQ(awayLink(p.a->s, p.a->slotOf("Anna")), -1);
    EXPECT_EQ(at(*p.a, "Anna").room, "Lobby");
}

TEST_F(Travel, ALogonThatTakesTheSessionOverGoesOnWithTheVisit) {
    annaCrosses();
    // The second logon takes over the same user at Ashby. The away state has to survive it, or her
    // visitor at Brill would be left with nobody to steer it.
    auto again = p.a->login("anna");
    p.pump();
    EXPECT_EQ(awayLink(p.a->s, p.a->slotOf("Anna")), p.linkOf(*p.a).linkSocket);
    EXPECT_NE(p.b->slotOf("Anna"), 0) << "her visitor at Brill stays";
    again->takePlain();
    // The new connection, not the old one, now brings her home.
    p.type(*again, ".home");
    EXPECT_NE(again->takePlain().find("You drift back across the Ethers"), std::string::npos);
    EXPECT_EQ(at(*p.a, "Anna").room, "Lobby") << "back in the room she left";
    EXPECT_EQ(p.b->slotOf("Anna"), 0);
}

// There is a traveller in each direction, so one disconnect at Ashby has to bring Anna home and
// also remove Bert as a visitor.
TEST_F(Travel, LinkLossSendsTravellersHomeAndVisitorsBack) {
    annaCrosses();
    // Bert visits Ashby at the same time.
    p.type(*bert, ".go ashby");
    ASSERT_NE(p.a->slotOf("Bert"), 0);
    takeAll();
    p.b->s.users[p.b->slotOf("Bert")].rank = 5;
    p.a->s.users[p.a->slotOf("Edna")].rank = 5;
    p.type(*ed, ".disconnect brill");
    const std::string seen = anna->takePlain();
    // The reason comes before the return text, and the prefix test fixes that order. Edna's two
    // lines below are searched for separately, so their order is left open.
    EXPECT_EQ(seen.rfind("The Netlink carrying you has been closed\r\n"
                         "You drift back across the Ethers\r\n",
                         0),
              0u)
        << seen;
    const std::string edSaw = ed->takePlain();
    EXPECT_NE(edSaw.find("Bert drifts back across the ethers\r\n"), std::string::npos) << edSaw;
    EXPECT_NE(edSaw.find("SYSTEM: Disconnecting from service Brill in the Lobby\r\n"),
              std::string::npos)
        << edSaw;
    EXPECT_EQ(p.a->slotOf("Bert"), 0);
    EXPECT_EQ(p.b->slotOf("Anna"), 0) << "Brill sees the connection end";
    // Bert is Brill's own user, so he is not removed there but only stops being away.
    EXPECT_EQ(awayLink(p.b->s, p.b->slotOf("Bert")), -1);
    EXPECT_EQ(p.linkOf(*p.b).state, linkDown);
}

TEST_F(Travel, RstatAsksTheOtherTalker) {
    p.a->s.users[p.a->slotOf("Edna")].rank = 4;
    p.type(*ed, ".rstat brill");
    const std::string seen = ed->takePlain();
    // The first line is Ashby's own, and the rest is Brill's answer. The user count is 1 because
    // only Bert is on at Brill. Only the beginning is compared, so lines after these may change
    // freely.
    EXPECT_EQ(seen.rfind("Requesting remote statistics...\r\n*** Remote statistics ***\r\n\r\n"
                         "Fenmarrow version    : 1.0.0\r\n"
                         "Host                 : fenmarrow.test\r\n"
                         "Ports (Main/Link)    : 2000, 2001\r\n"
                         "Number of users      : 1\r\n"
                         "Remote user maxlevel : God\r\n"
                         "Remote user deflevel : Newbie\r\n",
                         0),
              0u)
        << seen;
}

TEST_F(Travel, VisitorsAreCheckedAgainstTheLinkTheyCameOver) {
    annaCrosses();
    // Sending on Brill's end of the link lets the test speak as Ashby, with lines that Ashby would
    // not send by itself.
    const int link = p.linkOf(*p.b).linkSocket;
    const int slot = p.b->slotOf("Anna");
    // A peer may act only for its own visitors and answer only its own users.
    p.b->sockets.clientSend(link, "ACT Bert say I am not here\n");
    p.b->sockets.clientSend(link, "GRANTED Bert\nDENIED Bert 7\nREMVD Bert\nREL Bert\n");
    EXPECT_EQ(bert->takePlain(), "");
    EXPECT_NE(p.b->slotOf("Bert"), 0);
    EXPECT_EQ(p.b->sockets.takeOutput(link), "");
    p.b->sockets.clientSend(link, "ACT Anna NL\n");
    EXPECT_EQ(p.b->sockets.takeOutput(link), "") << "an empty line does nothing";
    p.b->sockets.clientSend(link, "ACT Anna say hi\n");
    EXPECT_EQ(bert->takePlain(), "Anna says: hi\r\n");
    // An action from the peer counts as activity, just as typing does for a local user.
    EXPECT_EQ(p.b->s.users[slot].idle, 0);
}

TEST_F(Travel, AVisitorsLineIsACommandUnlessItBeginsWithASpace) {
    annaCrosses();
    const int link = p.linkOf(*p.b).linkSocket;
    // One space separates the name from the line. In the second case another space is left over,
    // so the line begins with it and "say hi" is spoken as it stands instead of being run as a
    // command.
    const std::pair<const char*, const char*> cases[] = {
        {"ACT Anna say hi\n", "Anna says: hi\r\n"},
        {"ACT Anna  say hi\n", "Anna says: say hi\r\n"},
    };
    for (const auto& [act, heard] : cases) {
        bert->takePlain();
        p.b->sockets.clientSend(link, act);
        EXPECT_EQ(bert->takePlain(), heard) << act;
    }
}

} // namespace
