// The queue of outgoing mail that the mail sender works through.
#pragma once

#include <string>

struct Server;

// Takes a free queue entry for a user's e-mail address: its index 0..7, or -1
// (no such account), -2 (queue full), -3 (the user's address is invalid). The
// entry is active with toAddress set; the caller fills the rest.
int reserveMailJob(Server& s, const std::string& userName);
// Frees a queue entry whose message is done with, and its spool file.
void freeMailJob(Server& s, int entry);
