// The spool: queued mail kept in the Spool folder while the talker is down.
#pragma once

struct Server;

// Queues the spooled messages again at startup; their files go at the first
// delivery step or at close-down.
void loadMailSpool(Server& s);
// Writes every queued message to the spool at close-down.
void spoolMail(Server& s);
