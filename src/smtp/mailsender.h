// The mail sender: one SMTP conversation at a time with the configured relay,
// started by the heartbeat for the next queued message.
#pragma once

#include <functional>
#include <string>

#include "core/server.h"
#include "smtp/mailqueue.h"

struct MailSender {
    int conn = 0; // the mail connection, 0 when there is none
    // 0 idle, 1 connecting, 2 connected, 3 to 9 the steps after the greeting,
    // 10 to 12 those of STARTTLS (EHLO, STARTTLS, EHLO again over TLS)
    int mailState = 0;
    bool mailSent = false; // the relay took the message (250 after the data)
    int entry = -1;        // the queue entry being delivered; it stays queued until taken
    MailJob currentMail;   // a copy of that entry, as the conversation began
    std::string reply;     // what the relay sent that is not yet a complete reply
    // Tells the writer of a message given up: refused by the relay for good,
    // or not taken after its last try.
    std::function<void(Server&, const MailJob&, bool refused)> giveUpNotice;
};

// The sender's state, created when first needed.
MailSender& mailSender(Server& s);

// The heartbeat's step: a conversation left over from the last tick is ended,
// and the first queued message that is due starts on its way.
void startMailDelivery(Server& s);

// Events of the mail connection.
void mailConnected(Server& s);
void mailDataArrived(Server& s);
void mailPeerClosed(Server& s);
void mailSocketError(Server& s);

// At close-down: a conversation under way ends without a log line, and its
// message stays queued.
void abandonMailSession(Server& s);
