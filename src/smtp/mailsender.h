// The mail sender: one SMTP conversation at a time with the configured relay,
// started by the heartbeat for the next queued message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/server.h"

struct MailSender {
    int conn = 0;          // the mail connection, 0 when there is none
    int mailState = 0;     // 0 idle, 1 connecting, 2 connected, 3 to 9 the steps after the greeting
    bool mailSent = false; // the message was handed over and QUIT sent
    MailJob currentMail;   // the message being delivered; its queue entry is free again
    std::string reply;     // what the relay sent that is not yet a complete reply
    // Spool files queued again at startup. They stay until the first delivery
    // step, so that a start that fails, or ends before then, loses no mail.
    std::vector<std::string> loadedSpool;
};

// The sender's state, created when first needed.
MailSender& mailSender(Server& s);

// The heartbeat's step: a conversation left over from the last tick is ended,
// and the first queued message starts on its way.
void startMailDelivery(Server& s);

// Removes the spool files whose messages are queued again.
void removeLoadedSpool(Server& s);

// Events of the mail connection.
bool isMailConnection(const Server& s, int conn);
void mailConnected(Server& s);
void mailDataArrived(Server& s);
void mailPeerClosed(Server& s);
void mailSocketError(Server& s);

// At close-down: the message of a conversation that has not handed it over
// yet, whose conversation then ends without a log line; nothing otherwise.
std::optional<MailJob> withdrawCurrentMail(Server& s);
