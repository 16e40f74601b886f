// The queue of outgoing mail that the mail sender works through.
#pragma once

#include <array>
#include <string>

#include "core/server.h"

// An outgoing message waiting for the mail sender.
struct MailJob {
    bool active = false;
    std::string body; // lines separated by CR LF
    double created = 0;
    std::string toAddress;
    std::string fromAddress;
    std::string toName;
    std::string owner;
    // Delivery bookkeeping: the conversation with the relay is under way;
    // tries made; heartbeat ticks to wait before the next; the spool file.
    bool sending = false;
    int tries = 0;
    int waitTicks = 0;
    std::string spoolFile;
};

struct MailQueue {
    std::array<MailJob, 8> jobs;
};

inline std::array<MailJob, 8>& mailQueue(Server& s) {
    return featureState<MailQueue>(s).jobs;
}

inline const std::array<MailJob, 8>& mailQueue(const Server& s) {
    static const std::array<MailJob, 8> none;
    const MailQueue* queue = findFeatureState<MailQueue>(s);
    return queue ? queue->jobs : none;
}

// Takes a free queue entry for a user's e-mail address: its index 0..7, or -1
// (no such account), -2 (queue full), -3 (the user's address is invalid). The
// entry is active with toAddress set; the caller fills the rest.
int reserveMailJob(Server& s, const std::string& userName);
// Frees a queue entry whose message is done with, and its spool file.
void freeMailJob(Server& s, int entry);
