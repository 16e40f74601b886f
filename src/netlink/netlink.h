// Links to other talkers.
#pragma once

struct Server;

// Hooks the links to other talkers into the server: the link files, the
// netlink port, travel, net mail, the link commands, keepalives and close-down.
void registerNetlink(Server& s);
