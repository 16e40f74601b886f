// Links to other talkers.
#pragma once

struct Server;

// Hooks the link commands and the links' close-down into the server.
void registerNetlink(Server& s);
