// What the telnet options do for a user's slot: the opening offers, the
// answers and subnegotiations, compression, and what the client told us.
#pragma once

#include <string>
#include <string_view>

#include "core/telnet.h"

struct UserSlot;

// A fresh connection: its telnet session and our opening requests.
void openTelnet(Server& s, int slot);
// Reads a packet's telnet commands: answers go out and options take effect
// at once; the text and the interrupts come back in order for the line reader.
std::vector<TelnetEvent> takeTelnet(Server& s, int slot, std::string_view bytes);
// Turns one of our options on or off by negotiation (ECHO for a hidden password).
void telnetAsk(Server& s, int slot, unsigned char option, bool on);
bool telnetOn(const Server& s, int slot, unsigned char option, bool ours);
// Ends a connection's compressed stream cleanly; later output is plain.
void endCompression(Server& s, int slot);
// Lines per page: the user's pager, or while he keeps the connection's
// default, the height of his window when the client told it.
int pageLength(const UserSlot& u);
// The client and its version as it named itself, "" when it did not.
std::string clientOf(const Server& s, int slot);
// The MUD Server Status Protocol's variables for listing crawlers.
std::string msspPayload(const Server& s);
