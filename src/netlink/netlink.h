// Links to other talkers.
#pragma once

struct Server;

// The links' keys of fenmarrow.s, with their defaults.
struct NetlinkSettings {
    int max_visitors = 20; // visitors one link may bring at once, unless its file says
    // Read and kept, though each link's own file decides whether it connects at startup.
    bool autoconnect_netlinks = false;
};

// Hooks the links to other talkers into the server: the link files, the
// netlink port, travel, net mail, the link commands, keepalives and close-down.
void registerNetlink(Server& s);
