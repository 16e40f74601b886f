// The spool: queued mail kept in the Spool folder while the talker is down.
#pragma once

struct Server;

// Queues the spooled messages again at startup; each file stays until its
// message is done with.
void loadMailSpool(Server& s);
// Writes a queued message to the spool as soon as it is queued, so that no
// crash loses it; false when it was not written.
bool spoolMailJob(Server& s, int entry);
// At close-down: writes every queued message that has no spool file yet.
void spoolMail(Server& s);
