// Mail written at Ashby for a user of Brill crosses the link, or waits for it.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/messagefiles.h"
#include "mail/messages.h"
#include "netlink/linkpair.h"

namespace {

// Ashby is p.a and Brill is p.b. Anna is logged in at Ashby, while Bert only has an account at
// Brill, so mail for him is looked for in his mailbox file. The link starts down, and a test that
// needs it up dials first. The pair is declared before the client because the client's initialiser
// uses it.
struct NetMailing : ::testing::Test {
    LinkPair p;
    std::unique_ptr<TestClient> anna = p.a->login("anna");

    void SetUp() override { p.b->makeAccount("bert", 2); }
    std::string write(const std::string& to, const std::vector<std::string>& lines) {
        // Output is dropped here and again after the closing dot, so the returned text holds only
        // what Anna sees once "s" sends the mail. p.type also carries the traffic between the
        // talkers, so an answer from Brill is already included.
        anna->takePlain();
        p.type(*anna, ".smail " + to);
        for (const std::string& line : lines) p.type(*anna, line);
        p.type(*anna, ".");
        anna->takePlain();
        p.type(*anna, "s");
        return anna->takePlain();
    }
    std::string bertsBox() { return readTextFile(mailboxPath(p.b->s, "bert")); }
    std::vector<std::string> spooled() { return listFiles(p.a->path("Spool"), ".N"); }
};

TEST_F(NetMailing, MailCrossesAnOperationalLink) {
    ASSERT_TRUE(p.dial());
    const std::string done = "You have finished writing a mail message\r\n";
    EXPECT_EQ(write("bert@brill", {"Hello Bert,", "tea at four?"}), done);
    const std::string box = bertsBox();
    // rfind with position 0 can match only at the very start, so this is a prefix test. The time
    // in the header varies and is left out of the comparison.
    EXPECT_EQ(box.rfind("From: Anna@ashby [ ", 0), 0u)
        << "Brill names the link she came by: " << box;
    EXPECT_NE(box.find("]\r\nHello Bert,\r\ntea at four?\r\n\r\n"), std::string::npos) << box;
    EXPECT_TRUE(spooled().empty()) << "delivered mail leaves the spool";

    // Brill is asked about the name only after the editor has closed, so the refusal follows the
    // usual closing text. Refused mail is not kept for another try.
    EXPECT_EQ(write("nobody@brill", {"anyone?"}),
              done + "There is no user named Nobody at Brill, your mail was not sent\r\n");
    EXPECT_TRUE(spooled().empty());
}

TEST_F(NetMailing, AddressesThatNameNoLinkAreRefused) {
    // The cases are an unknown link, an empty user name, and a name with a slash on a link that
    // does exist. Each is turned down at Ashby before the editor opens, so nothing needs to cross.
    for (const char* to : {"bert@nowhere", "@brill", "be/rt@brill"}) {
        anna->takePlain();
        anna->type(std::string(".smail ") + to);
        EXPECT_EQ(anna->takePlain(), "There is no such beast\r\n") << to;
    }
}

TEST_F(NetMailing, MailWaitsInTheSpoolUntilTheLinkIsUp) {
    EXPECT_EQ(write("bert@brill", {"first"}),
              "The netlink Brill is down; your mail waits for it\r\n"
              "You have finished writing a mail message\r\n");
    // This must be fatal, because the next line takes the first element.
    ASSERT_EQ(spooled().size(), 1u);
    const std::string file = readTextFile(p.a->path("Spool/" + spooled()[0]));
    // Two header lines, an empty line, then the text. The names are stored capitalised, though
    // Anna typed them in lower case.
    EXPECT_EQ(file, "to = Bert@Brill\r\nfrom = Anna\r\n\r\nfirst\r\n");

    // A restart finds it there.
    auto again = std::make_unique<TestServer>("", false);
    // Both files have to be in place before start(), which is when the waiting mail gets into the
    // outbox.
    writeTextFile(again->path("Netlinks/Brill.S"), linkFile("brill.test", "sesame"));
    writeTextFile(again->path("Spool/1.N"), file);
    again->start();
    EXPECT_EQ(linkState(again->s).outbox.size(), 1u);

    // This brings up the first pair, not the restarted talker. Anna types nothing more: the link
    // coming up is enough to send the mail and empty the spool.
    ASSERT_TRUE(p.dial());
    EXPECT_NE(bertsBox().find("first\r\n"), std::string::npos);
    EXPECT_TRUE(spooled().empty());
}

TEST_F(NetMailing, ALinkLostMidwayKeepsTheMailAndAPeerErrorIsTold) {
    ASSERT_TRUE(p.dial());
    const int conn = p.linkOf(*p.a).linkSocket;
    // Brill's answer never comes: the link goes first.
    anna->type(".smail bert@brill");
    anna->type("held");
    anna->type(".");
    anna->type("s");
    // Taking the query out of Ashby's output also keeps it from Brill, so the mail is still
    // unanswered when the connection closes. The recipient comes first, then the sender.
    EXPECT_EQ(p.a->sockets.takeOutput(conn), "EXISTS? Bert Anna\n");
    p.a->sockets.clientClose(conn);
    EXPECT_NE(anna->takePlain().find("Your mail to Bert@Brill was cut off with the link; it waits "
                                     "to be sent again\r\n"),
              std::string::npos);
    EXPECT_EQ(spooled().size(), 1u);

    LinkPair q;
    ASSERT_TRUE(q.dial());
    auto gina = q.a->login("gina");
    const int link = q.linkOf(*q.a).linkSocket;
    // Gina has written no mail here, so the notice is made from the names in this line and the
    // name of the link it came over.
    q.a->sockets.clientSend(link, "MAILERROR Bert Gina\n");
    EXPECT_EQ(gina->takePlain(), "Your mail to Bert@Brill could not be stored there\r\n");
}

// A classic peer puts an empty line between the MAIL line and the text, and
// keeps the empty lines of the text.
TEST(NetMail, TheClassicFormCrossesBothWays) {
    auto t = linkedTalker({{"Brill.S", linkFile("brill.test", "sesame")}});
    auto gina = t->login("gina");
    connectLink(t->s, 0);
    const int conn = t->sockets.outgoing(0).conn;
    t->sockets.completeConnect(conn);
    t->sockets.clientSend(conn, "NUTS 3.3.3\nGRANTED CONNECT\nVERIFY OK ALL\n");
    ASSERT_EQ(netlinks(t->s)[0].state, linkOperational);
    // The handshake output is dropped so that the next read holds only the mail exchange.
    t->sockets.takeOutput(conn);

    for (const char* line : {".smail bert@brill", "Hello Bert,", "DISCONNECT soon", ".", "s"})
        gina->type(line);
    // Only the query goes out at first; the text is held until the peer says the user exists.
    EXPECT_EQ(t->sockets.takeOutput(conn), "EXISTS? Bert Gina\n");
    t->sockets.clientSend(conn, "EXISTS_YES Bert Gina\n");
    // The line beginning with DISCONNECT gets a leading space, so that the peer cannot read it as
    // a link command.
    EXPECT_EQ(t->sockets.takeOutput(conn),
              "MAIL Bert Gina\n\nHello Bert,\n DISCONNECT soon\n\nENDMAIL\n");

    // The sender's name and the text both carry escape sequences, which must be gone from the
    // mailbox: the name comes out as Bert.
    t->sockets.clientSend(conn, "MAIL Gina Be\x1b[2Jrt\n\nFirst part\n\nSecond \x1b[5mpart\n\n"
                                "ENDMAIL\n");
    const std::string box = readTextFile(mailboxPath(t->s, "gina"));
    EXPECT_EQ(box.rfind("From: Bert@brill [ ", 0), 0u) << box;
    // An empty line ends a message in the mailbox, so the one between the two parts is stored as a
    // single space. Stored empty, it would make this mail count as two.
    EXPECT_NE(box.find("]\r\nFirst part\r\n \r\nSecond part\r\n\r\n"), std::string::npos)
        << "the break stays, and the message stays one block: " << box;
    EXPECT_EQ(countMessages(t->s, mailboxPath(t->s, "gina")), 1);
}

} // namespace
