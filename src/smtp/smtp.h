// The mail sender: forwarded mail and verification codes by SMTP.
#pragma once

struct Server;

// Hooks the sender's commands, spool, delivery tick and relay connection into
// the server.
void registerSmtp(Server& s);
