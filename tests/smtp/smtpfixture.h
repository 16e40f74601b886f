// A talker with a mail relay configured, and the relay's side of its mail
// connections played over the fake sockets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "accounts/userfile.h"
#include "core/heartbeat.h"
#include "smtp/mailqueue.h"
#include "support/testserver.h"

// A talker whose mail goes to the relay relay.test.
struct SmtpTestServer : TestServer {
    SmtpTestServer()
        : TestServer("smtp_server = relay.test\r\n"
                     "email_address = talker@test.example\r\n"
                     "mail_sender = nobody@sender.invalid\r\n") {}

    // Queues a message directly, as mail delivery does.
    void queue(int entry, const std::string& toName, const std::string& toAddress,
               const std::string& owner = "Anna", const std::string& body = "Hello\r\n") {
        MailJob& job = mailQueue(s)[entry];
        job = MailJob{};
        job.active = true;
        job.toName = toName;
        job.toAddress = toAddress;
        job.owner = owner;
        job.fromAddress = s.config.email_address;
        job.created = clock.localSeconds();
        job.body = body;
    }
};

// The connection of the latest connect the talker made, 0 when none.
inline int latestConnectionOf(const TestServer& t) {
    const int n = t.sockets.outgoingCount();
    return n == 0 ? 0 : t.sockets.outgoing(n - 1).conn;
}

class SmtpTest : public ::testing::Test {
protected:
    SmtpTestServer t;

    void queue(int entry, const std::string& toName, const std::string& toAddress,
               const std::string& owner = "Anna", const std::string& body = "Hello\r\n") {
        t.queue(entry, toName, toAddress, owner, body);
    }

    int latestConnection() const { return latestConnectionOf(t); }

    // Starts the delivery of what is queued; returns its connection, connected.
    int connectedDelivery() {
        heartbeat(t.s);
        const int conn = latestConnection();
        t.sockets.completeConnect(conn);
        return conn;
    }

    // Plays a willing relay from the connect to the end of the DATA command;
    // returns what the talker sent before the message.
    std::string acceptUpToData(int conn) {
        t.sockets.completeConnect(conn);
        t.sockets.clientSend(conn, "220 relay.test ESMTP\r\n");
        t.sockets.clientSend(conn, "250 relay.test\r\n");
        t.sockets.clientSend(conn, "250 2.1.0 Ok\r\n");
        t.sockets.clientSend(conn, "250 2.1.5 Ok\r\n");
        return t.sockets.takeOutput(conn);
    }

    // A whole willing conversation; returns the message the talker handed over.
    std::string acceptMessage(int conn) {
        acceptUpToData(conn);
        t.sockets.clientSend(conn, "354 End data with <CR><LF>.<CR><LF>\r\n");
        const std::string message = t.sockets.takeOutput(conn);
        t.sockets.clientSend(conn, "250 2.0.0 Ok: queued\r\n");
        t.sockets.clientSend(conn, "221 2.0.0 Bye\r\n");
        t.sockets.clientClose(conn);
        return message;
    }

    // A stored account with an address that is verified and forwarded to.
    void storeForwardingAccount(const std::string& name, const std::string& email) {
        t.makeAccount(name, 2);
        UserSlot u;
        u.name = name;
        t.s.users[0] = u;
        ASSERT_TRUE(loadUser(t.s, 0, true));
        t.s.users[0].email = email;
        t.s.users[0].verified_email = true;
        t.s.users[0].forward_email = true;
        t.s.users[0].verification_code = 123456;
        ASSERT_TRUE(saveUser(t.s, t.s.users[0]));
        t.s.users[0] = UserSlot{};
    }

    UserSlot storedAccount(const std::string& name) {
        UserSlot u;
        applyUserData(u, readTextFile(t.path("Users/" + name + ".D")));
        return u;
    }
};
