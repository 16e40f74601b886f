// The SMTP conversation with the relay, driven by the heartbeat.
#include "smtp/smtpfixture.h"

#include "core/files.h"
#include "core/slots.h"
#include "smtp/mailqueue.h"

#include <functional>
#include <vector>

namespace {

using MailSenderTest = SmtpTest;

// The tests also look for the shorter "A mail message", which begins both the failure line and the
// success line. Its absence therefore means that no outcome has been logged yet.
const std::string unsuccessful = "A mail message was unsuccessfully sent";

TEST_F(MailSenderTest, WholeConversationWithExactLines) {
    // Two lines of the body begin with a dot. SMTP ends a message at a line holding a single dot,
    // so such lines must go out with one more: ".hidden" becomes "..hidden" and "..two" becomes
    // "...two".
    queue(0, "Bob", "bob@example.org", "Anna", "Hello Bob\r\n.hidden\r\n..two\r\nbye\r\n");
    heartbeat(t.s);
    ASSERT_EQ(t.sockets.outgoingCount(), 1);
    EXPECT_EQ(t.sockets.outgoing(0).host, "relay.test");
    EXPECT_EQ(t.sockets.outgoing(0).port, 25);
    EXPECT_TRUE(mailQueue(t.s)[0].active) << "the entry stays until the relay takes the message";
    EXPECT_EQ(t.console.statuses.back(), "Mail daemon executing queued message to bob@example.org");

    const int conn = t.sockets.outgoing(0).conn;
    // The helper plays a willing relay up to the DATA command and returns what was sent to it on
    // the way. The answer to DATA is still owed when it returns.
    EXPECT_EQ(acceptUpToData(conn), "EHLO fenmarrow.test\r\n"
                                    "MAIL FROM:<nobody@sender.invalid>\r\n"
                                    "RCPT TO:<bob@example.org>\r\n"
                                    "DATA\r\n");
    // The clock stood at 14:05:00 when the message was queued, and 125 seconds later it is
    // 14:07:05. Without the step the two times in the message would be equal and could be mixed up
    // unnoticed.
    t.clock.advance(125); // the Date header is the sending time, "On" the queueing time
    t.sockets.clientSend(conn, "354 go ahead\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "Date: 20 Dec 2026 14:07:05\r\n"
                                          "From: Anna <talker@test.example>\r\n"
                                          "Subject: Testmarrow mail message\r\n"
                                          "To: Bob <bob@example.org>\r\n"
                                          "\r\n"
                                          "This is a forward message from Testmarrow to Bob\r\n"
                                          "On Sunday, December 20, 2026 at 14:05:00 Anna wrote:\r\n"
                                          "\r\n"
                                          "Hello Bob\r\n"
                                          "..hidden\r\n"
                                          "...two\r\n"
                                          "bye\r\n"
                                          "\r\n\r\n.\r\n");
    // The whole text has gone out, but the relay has not confirmed it. The entry is freed by the
    // 250 that follows, not by the sending.
    EXPECT_TRUE(mailQueue(t.s)[0].active);
    t.sockets.clientSend(conn, "250 2.0.0 Ok: queued\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "QUIT\r\n");
    EXPECT_FALSE(mailQueue(t.s)[0].active);
    t.sockets.clientSend(conn, "221 Bye\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "");
    // The relay has the message and has answered QUIT, yet the outcome is logged only when the
    // connection ends.
    EXPECT_FALSE(sawLog(t.console, "A mail message"));
    t.sockets.clientClose(conn);
    EXPECT_TRUE(sawLog(t.console, "A mail message sent successfully"));
    EXPECT_TRUE(t.sockets.released(conn));
}

TEST_F(MailSenderTest, RepliesSplitOverReadsOrSpreadOverLinesAreTakenOnce) {
    queue(0, "Bob", "bob@example.org");
    heartbeat(t.s);
    const int conn = latestConnection();
    t.sockets.completeConnect(conn);
    // The greeting comes in three pieces, the first cut before its line end and the second inside
    // the code: "22" and then "0 welcome". A hyphen after the code says that more lines follow, so
    // the reply is complete only with "220 welcome", and EHLO must wait for that.
    t.sockets.clientSend(conn, "220-relay.test ESMTP");
    t.sockets.clientSend(conn, "\r\n220-no UCE\r\n22");
    EXPECT_EQ(t.sockets.takeOutput(conn), "") << "the greeting is not complete yet";
    t.sockets.clientSend(conn, "0 welcome\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "EHLO fenmarrow.test\r\n");
    // Three lines make up one reply here. Were each line taken as a reply of its own, RCPT and
    // DATA would follow too early.
    t.sockets.clientSend(conn, "250-relay.test\r\n250-SIZE 10240000\r\n250 HELP\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "MAIL FROM:<nobody@sender.invalid>\r\n");
    t.sockets.clientSend(conn, "250 Ok\n"); // a bare line feed ends a line too
    EXPECT_EQ(t.sockets.takeOutput(conn), "RCPT TO:<bob@example.org>\r\n");
    // The code itself is split, "25" and "0 Ok". The first piece must be kept until its line is
    // complete, not judged as a reply.
    t.sockets.clientSend(conn, "25");
    t.sockets.clientSend(conn, "0 Ok\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "DATA\r\n");
    EXPECT_FALSE(sawLog(t.console, "A mail message"));
}

TEST_F(MailSenderTest, RefusalsEndTheConversationOnlyPermanentOnesDropTheMessage) {
    struct Case {
        int repliesBefore; // willing replies before the refusal: greeting, EHLO, MAIL, RCPT, DATA
        std::string refusal;
        std::string lastCommand;
        bool kept; // the message stays queued for another try
    };
    const std::string message = "\r\n.\r\n";
    // Codes beginning with 5 drop the message. It is kept after codes beginning with 4, after a
    // line that is no reply at all, and after a 250 to DATA, where a 354 is needed before the text
    // may be sent.
    const Case cases[] = {
        {2, "550 5.7.1 sender refused\r\n", "MAIL FROM:<nobody@sender.invalid>\r\n", false},
        {3, "550 5.1.1 no such user\r\n", "RCPT TO:<bob@example.org>\r\n", false},
        {3, "550-5.1.1 no such user\r\n550 5.1.1 really\r\n", "RCPT TO:<bob@example.org>\r\n",
         false},
        {4, "554 no valid recipients\r\n", "DATA\r\n", false},
        {5, "552 too big\r\n", message, false},
        {3, "451 4.3.0 try again later\r\n", "RCPT TO:<bob@example.org>\r\n", true},
        {4, "250 Ok\r\n", "DATA\r\n", true},
        {2, "garbage\r\n", "MAIL FROM:<nobody@sender.invalid>\r\n", true},
        {5, "421 closing\r\n", message, true},
    };
    // Entry i answers the step numbered i, starting with the greeting. With repliesBefore at 3,
    // the greeting, EHLO and MAIL are answered, the last command out is RCPT, and the refusal is
    // the answer to that.
    const std::string willing[] = {"220 hi\r\n", "250 hello\r\n", "250 Ok\r\n", "250 Ok\r\n",
                                   "354 go\r\n"};
    // Anna needs an account, since the notice about a dropped message is delivered to her mailbox.
    t.makeAccount("anna", 2);
    const std::string annasBox = t.path("Users/anna.M");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        // The cases share one server, so the log and Anna's mailbox are cleared for each.
        // Otherwise a notice from an earlier case would be taken for one from this case.
        t.console.logLines.clear();
        removeFile(annasBox);
        queue(0, "Bob", "bob@example.org");
        heartbeat(t.s);
        const int conn = latestConnection();
        t.sockets.completeConnect(conn);
        std::string sent;
        for (int i = 0; i < c.repliesBefore; ++i) {
            t.sockets.clientSend(conn, willing[i]);
            // Each turn overwrites the last, so what remains is the output that followed the final
            // willing reply. After five replies that is the message itself, and so only its end is
            // compared below.
            sent = t.sockets.takeOutput(conn);
        }
        EXPECT_TRUE(sent.ends_with(c.lastCommand)) << sent;
        t.sockets.clientSend(conn, c.refusal);
        EXPECT_EQ(t.sockets.takeOutput(conn), "") << "nothing follows a refusal";
        EXPECT_TRUE(t.sockets.closedByServer(conn));
        EXPECT_TRUE(sawLog(t.console, unsuccessful));
        EXPECT_EQ(mailQueue(t.s)[0].active, c.kept);
        // A message dropped for good is no secret from its writer.
        const std::string told = "Your mail to Bob could not be forwarded by e-mail: the\r\n"
                                 "mail relay refused it. It is still in Bob's mailbox here.\r\n";
        // The mailbox may not exist when nothing was written to it, so that is asked before it is
        // read. Comparing with !c.kept checks both ways: the notice is there for a dropped message
        // and missing for a kept one.
        EXPECT_EQ(fileExists(annasBox) && readTextFile(annasBox).find(told) != std::string::npos,
                  !c.kept);
        EXPECT_EQ(sawLog(t.console, "The mail relay refused the mail from Anna to Bob"), !c.kept);
        // A kept message would still hold entry 0, along with its wait for the next try. Clearing
        // it gives the next case a fresh entry.
        mailQueue(t.s)[0] = MailJob{};
    }
}

TEST_F(MailSenderTest, AGreetingOf554EndsTheConversationAndTheMessageWaits) {
    queue(0, "Bob", "bob@example.org");
    const int conn = connectedDelivery();
    t.sockets.clientSend(conn, "554 relay.test no service for you\r\n");
    // Unlike a refusal later in the conversation, a refusing greeting is answered with QUIT before
    // the connection is closed.
    EXPECT_EQ(t.sockets.takeOutput(conn), "QUIT\r\n");
    EXPECT_TRUE(t.sockets.closedByServer(conn));
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
    // The code begins with 5, but at the greeting no sender, recipient or text has been offered
    // yet. It turns away the connection and not this message, so the message stays queued.
    EXPECT_TRUE(mailQueue(t.s)[0].active);
    // The entry must be active but no longer marked as being sent, or a later tick could not take
    // it up again.
    EXPECT_FALSE(mailQueue(t.s)[0].sending);
}

TEST_F(MailSenderTest, ARelayThatCannotBeReachedIsLoggedAndForwardingStays) {
    storeForwardingAccount("bob", "bob@example.org");
    queue(0, "Bob", "bob@example.org");
    heartbeat(t.s);
    t.sockets.failConnect(latestConnection());
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
    EXPECT_TRUE(storedAccount("bob").forward_email);
    EXPECT_TRUE(mailQueue(t.s)[0].active);
    // Clearing the log lets the check below see just what the next tick adds.
    t.console.logLines.clear();
    heartbeat(t.s);
    EXPECT_EQ(t.sockets.outgoingCount(), 1) << "the next try waits";
    EXPECT_FALSE(sawLog(t.console, "A mail message"));
    // The failure on the first tick makes the message sit out the second, and the third opens
    // connection number two.
    heartbeat(t.s);
    EXPECT_EQ(t.sockets.outgoingCount(), 2);
}

TEST_F(MailSenderTest, ASocketErrorKeepsTheMessageAndTheRecipientsForwarding) {
    storeForwardingAccount("bob", "bob@example.org");
    auto cara = t.login("cara");
    // Bob is absent and Cara is logged on, so the test covers both places where the forwarding
    // flags live: the stored account and the slot.
    UserSlot& online = t.s.users[t.slotOf("Cara")];
    online.email = "cara@example.org";
    online.verified_email = online.forward_email = true;
    queue(0, "Bob", "bob@example.org");
    queue(1, "Cara", "cara@example.org");

    heartbeat(t.s);
    int conn = latestConnection();
    t.sockets.completeConnect(conn);
    t.sockets.clientSend(conn, "220 hi\r\n");
    t.sockets.clientError(conn);
    EXPECT_TRUE(t.sockets.closedByServer(conn));
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
    EXPECT_TRUE(sawLog(t.console, "The mail relay could not be reached or broke the connection"));
    EXPECT_TRUE(mailQueue(t.s)[0].active);
    // The account is read back from storage, where a trouble with the relay must not have switched
    // off Bob's forwarding or undone his verification.
    const UserSlot bob = storedAccount("bob");
    EXPECT_TRUE(bob.forward_email);
    EXPECT_TRUE(bob.verified_email);
    EXPECT_EQ(bob.verification_code, 123456);

    // Bob's message is waiting after its failure, so this tick goes on to Cara's.
    heartbeat(t.s);
    conn = latestConnection();
    t.sockets.completeConnect(conn);
    t.sockets.clientError(conn);
    const UserSlot& cara2 = t.s.users[t.slotOf("Cara")];
    EXPECT_TRUE(cara2.forward_email);
    EXPECT_TRUE(cara2.verified_email);
    EXPECT_TRUE(mailQueue(t.s)[1].active);
}

// Every way a relay can fail short of refusing the message for good: it is
// tried at least five times over at least half an hour, then given up, and
// its writer finds a local mail about it.
TEST(MailRetries, AFailingRelayIsTriedAgainThenTheMessageIsGivenUp) {
    // Each fail function plays the relay for one connection that has just been opened and is not
    // yet completed. That is why all but the refused connect begin with completeConnect.
    struct Case {
        const char* what;
        std::function<void(TestServer&, int conn)> fail;
    };
    const Case cases[] = {
        {"refused connect", [](TestServer& t, int conn) { t.sockets.failConnect(conn); }},
        {"dropped connection",
         [](TestServer& t, int conn) {
             t.sockets.completeConnect(conn);
             t.sockets.clientSend(conn, "220 hi\r\n");
             t.sockets.clientClose(conn);
         }},
        {"garbage",
         [](TestServer& t, int conn) {
             // The line does not begin with a reply code, so it cannot pass for a greeting.
             t.sockets.completeConnect(conn);
             t.sockets.clientSend(conn, "HTTP/1.1 400 Bad Request\r\n\r\n\r\n");
         }},
        {"no answer at all", [](TestServer& t, int conn) { t.sockets.completeConnect(conn); }},
        {"socket error",
         [](TestServer& t, int conn) {
             t.sockets.completeConnect(conn);
             t.sockets.clientError(conn);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a server of its own, because the number of tries, the log and Anna's
        // mailbox must start from nothing.
        SmtpTestServer t;
        t.makeAccount("bob", 2);
        t.makeAccount("anna", 2);
        t.queue(0, "Bob", "bob@example.org", "Anna");
        std::vector<int> triedAt;
        // The bound of 120 ticks ends the loop even if the message is never given up; the check
        // after the loop then fails instead of the test hanging.
        for (int tick = 0; tick < 120 && mailQueue(t.s)[0].active; ++tick) {
            const int before = t.sockets.outgoingCount();
            heartbeat(t.s);
            // A tick may open no connection, because the message is waiting or because a silent
            // conversation is being cut off. It is not a try, and the relay's part must not be
            // played again on the old connection.
            if (t.sockets.outgoingCount() == before) continue;
            triedAt.push_back(tick);
            c.fail(t, latestConnectionOf(t));
        }
        EXPECT_FALSE(mailQueue(t.s)[0].active);
        ASSERT_GE(triedAt.size(), 5u);
        // With one tick to the minute, 30 ticks between the first and the last try are the half
        // hour.
        EXPECT_GE(triedAt.back() - triedAt.front(), 30);
        EXPECT_TRUE(sawLog(t.console, "Gave up forwarding mail from Anna to Bob after"));
        UserSlot anna;
        // Anna is not logged on, so the sign of unread mail has to be found in her stored data.
        applyUserData(anna, readTextFile(t.path("Users/anna.D")));
        EXPECT_TRUE(anna.unread);
        const std::string mailbox = readTextFile(t.path("Users/anna.M"));
        EXPECT_NE(mailbox.find("Your mail to Bob could not be forwarded by e-mail"),
                  std::string::npos)
            << mailbox;
        EXPECT_EQ(mailbox.find("bob@example.org"), std::string::npos) << "not the writer's to see";
    }
}

TEST_F(MailSenderTest, AConversationLeftOverAtTheNextTickIsEndedAndLogged) {
    queue(0, "Bob", "bob@example.org");
    queue(1, "Dan", "dan@example.org");
    heartbeat(t.s);
    const int first = latestConnection();
    t.sockets.completeConnect(first);
    t.sockets.clientSend(first, "220 hi\r\n"); // and then the relay says no more
    // This tick finds the first conversation still open. It closes that one and logs the failure,
    // and Dan's message has to wait for the tick after it.
    heartbeat(t.s);
    EXPECT_TRUE(t.sockets.closedByServer(first));
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
    EXPECT_EQ(t.sockets.outgoingCount(), 1) << "the tick that cuts one off starts no other";
    EXPECT_TRUE(mailQueue(t.s)[1].active);

    heartbeat(t.s);
    ASSERT_EQ(t.sockets.outgoingCount(), 2);
    const int second = latestConnection(); // never completes its connect
    // The first failure logged the same line, so the log is emptied before the second one is
    // looked for.
    t.console.logLines.clear();
    heartbeat(t.s);
    EXPECT_TRUE(t.sockets.closedByServer(second));
    EXPECT_TRUE(sawLog(t.console, unsuccessful)) << "even with nothing more queued";
}

TEST_F(MailSenderTest, AMessageHandedOverButNotClosedIsLoggedAsSent) {
    queue(0, "Bob", "bob@example.org");
    heartbeat(t.s);
    const int conn = latestConnection();
    acceptUpToData(conn);
    t.sockets.clientSend(conn, "354 go\r\n");
    t.sockets.clientSend(conn, "250 queued\r\n");
    // The relay took the message with its 250 but neither answers QUIT nor closes. The tick ends
    // the connection as it would a stalled one, yet the outcome is a success, because the 250 has
    // already settled it.
    heartbeat(t.s);
    EXPECT_TRUE(t.sockets.closedByServer(conn));
    EXPECT_TRUE(sawLog(t.console, "A mail message sent successfully"));
    EXPECT_FALSE(sawLog(t.console, unsuccessful));
}

TEST_F(MailSenderTest, QueuedMessagesLeaveOnePerTickLowestEntryFirst) {
    queue(5, "Eve", "eve@example.org");
    queue(2, "Bob", "bob@example.org");
    queue(7, "Dan", "dan@example.org");
    // The entries were filled in the order 5, 2, 7 and must leave as 2, 5, 7: Bob, Eve, Dan.
    for (const char* expected : {"bob@example.org", "eve@example.org", "dan@example.org"}) {
        heartbeat(t.s);
        // The conversation must be finished within the turn. If it were left open, the next
        // heartbeat would cut it off and start no other.
        const std::string message = acceptMessage(latestConnection());
        // The address in angle brackets followed by an empty line is the end of the To header, so
        // the match comes from the message and not from the RCPT command.
        EXPECT_NE(message.find(std::string("<") + expected + ">\r\n\r\n"), std::string::npos)
            << message;
    }
    EXPECT_EQ(t.sockets.outgoingCount(), 3);
    heartbeat(t.s);
    EXPECT_EQ(t.sockets.outgoingCount(), 3) << "an empty queue connects to nobody";
}

// A relay that sends every answer at once has answered commands it was never
// sent: only the greeting is a reply, and the message is not handed over.
TEST_F(MailSenderTest, RepliesSentBeforeTheirCommandAnswerNothing) {
    queue(0, "Bob", "bob@example.org");
    const int conn = connectedDelivery();
    // The whole lot arrives in one read, so the lines after the greeting are already there when
    // EHLO goes out. They must be thrown away and not kept as answers to later commands.
    t.sockets.clientSend(conn, "220 hi\r\n250 hello\r\n250 Ok\r\n250 Ok\r\n354 go\r\n"
                               "250 queued\r\n221 bye\r\n");
    EXPECT_EQ(t.sockets.takeOutput(conn), "EHLO fenmarrow.test\r\n");
    // The relay has nothing more to say, so the conversation stalls after EHLO and this tick cuts
    // it off.
    heartbeat(t.s);
    EXPECT_TRUE(t.sockets.closedByServer(conn));
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
    EXPECT_FALSE(sawLog(t.console, "sent successfully"));
    EXPECT_TRUE(mailQueue(t.s)[0].active) << "the message waits for another try";

    // Each reply that follows its command is taken as before.
    mailQueue(t.s)[0].waitTicks = 0;
    heartbeat(t.s);
    acceptMessage(latestConnection());
    EXPECT_TRUE(sawLog(t.console, "A mail message sent successfully"));
    EXPECT_FALSE(mailQueue(t.s)[0].active);
}

TEST_F(MailSenderTest, EndlessTextWithoutALineEndIsCutOff) {
    queue(0, "Bob", "bob@example.org");
    heartbeat(t.s);
    const int conn = latestConnection();
    t.sockets.completeConnect(conn);
    // At most 70 pieces of 1000 characters are sent, so the server must give up before it has
    // taken in more than 70,000 without a line end. The loop stops at the close, so that nothing
    // is sent to a closed connection.
    for (int i = 0; i < 70 && !t.sockets.closedByServer(conn); ++i)
        t.sockets.clientSend(conn, std::string(1000, 'x'));
    EXPECT_TRUE(t.sockets.closedByServer(conn));
    EXPECT_TRUE(sawLog(t.console, unsuccessful));
}

} // namespace
