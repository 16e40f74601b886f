// sendver: mailing a user the code that proves his address.
#include "smtp/mailqueue.h"
#include "smtp/smtpfixture.h"

namespace {

using SendverTest = SmtpTest;

// Entry 0 is occupied first, so this also shows that a new message goes into a free entry and
// leaves a waiting one alone.
TEST_F(SendverTest, QueuesTheVerificationMessage) {
    auto c = t.login("anna");
    UserSlot& anna = t.s.users[t.slotOf("Anna")];
    anna.rank = 2;
    anna.email = "anna@example.org";
    anna.verification_code = 654321;
    mailQueue(t.s)[0].active = true;
    c->type(".sendver");
    EXPECT_EQ(c->takePlain(), "Sending verification to anna@example.org\r\n");
    // The job is read from entry 1 because entry 0 was taken. Its sender is the email_address
    // setting of the fixture's talker, not the mail_sender one.
    const MailJob& job = mailQueue(t.s)[1];
    EXPECT_TRUE(job.active);
    EXPECT_EQ(job.toAddress, "anna@example.org");
    EXPECT_EQ(job.toName, "Anna");
    EXPECT_EQ(job.fromAddress, "talker@test.example");
    EXPECT_EQ(job.owner, "Verification System");
    EXPECT_EQ(job.created, t.clock.localSeconds());
    EXPECT_EQ(job.body, "This is a verification message for your email forwarding services on "
                        "Testmarrow. \r\n"
                        "Your verification code is: 654321\r\n"
                        "\r\n"
                        "When you are on Testmarrow next time you should use this code with the "
                        "verify command.\r\n"
                        "Example: verify 654321\r\n"
                        "\r\n"
                        "Thank you,\r\n"
                        "The Testmarrow Admin\r\n");
}

// The three refusals run in one session and build on each other. The queue is still full when
// verified_email is set, so the last answer also shows that a verified user is turned away before
// the queue is looked at.
TEST_F(SendverTest, Refusals) {
    auto c = t.login("anna");
    UserSlot& anna = t.s.users[t.slotOf("Anna")];
    anna.rank = 2;
    c->type(".sendver");
    // Nobody has given this account an address yet, and "Unset" is what its email field then
    // holds.
    EXPECT_EQ(c->takePlain(), "Invalid email address: Unset\r\n");

    anna.email = "anna@example.org";
    for (MailJob& job : mailQueue(t.s)) job.active = true;
    c->type(".sendver");
    EXPECT_EQ(c->takePlain(), "Mail system too busy... Try again later\r\n");

    anna.verified_email = true;
    c->type(".sendver");
    EXPECT_EQ(c->takePlain(), "You have already verifyed\r\n");
}

TEST_F(SendverTest, TheCodeReachesTheRelay) {
    auto c = t.login("anna");
    UserSlot& anna = t.s.users[t.slotOf("Anna")];
    anna.rank = 2;
    anna.email = "anna@example.org";
    anna.verification_code = 111222;
    c->type(".sendver");
    // The command has only queued the message. The heartbeat opens the connection that
    // latestConnection() returns, so it has to come first.
    heartbeat(t.s);
    const std::string message = acceptMessage(latestConnection());
    EXPECT_NE(message.find("From: Verification System <talker@test.example>\r\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("To: Anna <anna@example.org>\r\n"), std::string::npos);
    EXPECT_NE(message.find("Your verification code is: 111222\r\n"), std::string::npos);
}

} // namespace
