// STARTTLS to the relay (RFC 3207), as smtp_tls asks: opportunistic by
// default, required, or off.
#include "smtp/smtp.h"
#include "smtp/mailqueue.h"
#include "smtp/smtpfixture.h"

namespace {

// In a reply of several lines "250-" marks a line with more to follow and "250 " the last one.
// STARTTLS stands on the last line, so the talker has to read the reply to its end to find it.
const char* const withStartTls = "250-relay.test\r\n250-SIZE 10240000\r\n250 STARTTLS\r\n";

// greet() stops after the relay's greeting, so the talker's EHLO or HELO is still in the output
// for the test to take.
class StartTlsTest : public SmtpTest {
protected:
    // Connects and greets; returns the mail connection.
    int greet() {
        heartbeat(t.s);
        const int conn = latestConnection();
        t.sockets.completeConnect(conn);
        t.sockets.clientSend(conn, "220 relay.test ESMTP\r\n");
        return conn;
    }
};

// Both settings share one conversation and differ only in whether the certificate is checked.
// takeOutput() empties the buffer, so each comparison sees just what the last reply brought about.
TEST_F(StartTlsTest, TheMessageGoesEncryptedWhenTheRelayOffersIt) {
    for (const int mode : {smtpTlsOpportunistic, smtpTlsRequired}) {
        SCOPED_TRACE(mode);
        featureState<SmtpSettings>(t.s).smtp_tls = mode;
        queue(0, "Bob", "bob@example.org");
        const int conn = greet();
        EXPECT_EQ(t.sockets.takeOutput(conn), "EHLO fenmarrow.test\r\n");
        t.sockets.clientSend(conn, withStartTls);
        EXPECT_EQ(t.sockets.takeOutput(conn), "STARTTLS\r\n");
        EXPECT_EQ(t.sockets.tlsStart(conn), nullptr) << "not before the relay says go ahead";
        t.sockets.clientSend(conn, "220 2.0.0 Ready to start TLS\r\n");
        // The fake does no handshake; it records the options the talker passed to startTls(), and
        // these are what can be checked.
        const TlsStart* how = t.sockets.tlsStart(conn);
        ASSERT_NE(how, nullptr);
        EXPECT_FALSE(how->server);
        EXPECT_EQ(how->verify, mode == smtpTlsRequired)
            << "required checks the relay's certificate; opportunistic takes any";
        EXPECT_EQ(how->verifyHost, "relay.test");
        // The session starts afresh over TLS (RFC 3207, 4.2).
        EXPECT_EQ(t.sockets.takeOutput(conn), "EHLO fenmarrow.test\r\n");
        // This second list has no STARTTLS, and the talker must go on with the mail instead of
        // asking again or giving up.
        t.sockets.clientSend(conn, "250-relay.test\r\n250 SIZE 10240000\r\n");
        // The envelope sender is the mail_sender setting, not the email_address that stands in the
        // From line.
        EXPECT_EQ(t.sockets.takeOutput(conn), "MAIL FROM:<nobody@sender.invalid>\r\n");
        // Each reply follows its command, as replies must.
        for (const char* reply : {"250 Ok\r\n", "250 Ok\r\n", "354 go\r\n", "250 queued\r\n"})
            t.sockets.clientSend(conn, reply);
        // The four replies answer MAIL, RCPT, DATA and the message itself. The entry is free after
        // the last one, without waiting for the goodbye.
        EXPECT_FALSE(mailQueue(t.s)[0].active) << "the relay took it";
        t.sockets.clientClose(conn);
    }
}

// A plain 250 means that EHLO is known but STARTTLS is not offered; 502 means that EHLO itself is
// unknown. The opportunistic setting goes on unencrypted, after a 502 by way of HELO, while the
// required one ends the conversation without another word.
TEST_F(StartTlsTest, WhatARelayWithoutStartTlsGetsDependsOnTheSetting) {
    struct Case {
        int mode;
        std::string ehloReply;
        std::string next; // what the talker says after it
        bool failedTry;   // the conversation ends and the message waits for another
    };
    const Case cases[] = {
        {smtpTlsOpportunistic, "250 relay.test\r\n", "MAIL FROM:<nobody@sender.invalid>\r\n",
         false},
        {smtpTlsOpportunistic, "502 what?\r\n", "HELO fenmarrow.test\r\n", false},
        {smtpTlsRequired, "250 relay.test\r\n", "", true},
        {smtpTlsRequired, "502 what?\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ehloReply + std::to_string(c.mode));
        featureState<SmtpSettings>(t.s).smtp_tls = c.mode;
        // Without this, a line logged in an earlier case could satisfy sawLog() in a later one.
        t.console.logLines.clear();
        queue(0, "Bob", "bob@example.org");
        const int conn = greet();
        t.sockets.takeOutput(conn);
        t.sockets.clientSend(conn, c.ehloReply);
        EXPECT_EQ(t.sockets.takeOutput(conn), c.next);
        EXPECT_EQ(t.sockets.closedByServer(conn), c.failedTry);
        if (c.failedTry) {
            EXPECT_TRUE(sawLog(t.console, "offers no STARTTLS"));
            EXPECT_TRUE(mailQueue(t.s)[0].active);
            EXPECT_EQ(mailQueue(t.s)[0].tries, 1);
        }
        // No case ends with the mail delivered, so the entry is cleared by hand. Otherwise the
        // heartbeat below could start another try and mix it up with the next case.
        mailQueue(t.s)[0] = MailJob{};
        t.sockets.clientClose(conn);
        heartbeat(t.s);
    }
}

TEST_F(StartTlsTest, AFailedHandshakeIsAFailedTryAndTheMessageWaits) {
    queue(0, "Bob", "bob@example.org");
    const int conn = greet();
    t.sockets.clientSend(conn, withStartTls);
    t.sockets.clientSend(conn, "220 go ahead\r\n");
    ASSERT_NE(t.sockets.tlsStart(conn), nullptr);
    // Stands for the failed handshake: an error event on a connection whose TLS has been started.
    t.sockets.clientError(conn);
    EXPECT_TRUE(mailQueue(t.s)[0].active);
    EXPECT_EQ(mailQueue(t.s)[0].tries, 1);
    EXPECT_TRUE(sawLog(t.console, "Mail to Bob waits for try 2"));
}

// The relay's answer lists STARTTLS although only HELO was sent, to show that the offer is ignored
// when the setting is off.
TEST_F(StartTlsTest, OffSpeaksHeloAndNeverAsks) {
    featureState<SmtpSettings>(t.s).smtp_tls = smtpTlsOff;
    queue(0, "Bob", "bob@example.org");
    const int conn = greet();
    EXPECT_EQ(t.sockets.takeOutput(conn), "HELO fenmarrow.test\r\n");
    t.sockets.clientSend(conn, withStartTls);
    EXPECT_EQ(t.sockets.takeOutput(conn), "MAIL FROM:<nobody@sender.invalid>\r\n");
    EXPECT_EQ(t.sockets.tlsStart(conn), nullptr);
}

// An empty script shows the default, and a value that is not known, such as "sometimes", ends up
// there too.
TEST(SmtpTlsSetting, IsReadInAnyCaseAndDefaultsToOpportunistic) {
    const std::pair<const char*, int> cases[] = {
        {"", smtpTlsOpportunistic},
        {"smtp_tls = OFF\r\n", smtpTlsOff},
        {"smtp_tls = Required\r\n", smtpTlsRequired},
        {"smtp_tls = opportunistic\r\n", smtpTlsOpportunistic},
        {"smtp_tls = sometimes\r\n", smtpTlsOpportunistic},
    };
    for (const auto& [line, mode] : cases) {
        TestServer t(line);
        EXPECT_EQ(featureState<SmtpSettings>(t.s).smtp_tls, mode) << line;
    }
}

} // namespace
