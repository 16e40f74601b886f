// Telnet connections: accepting, greeting, assembling typed lines, and ending.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/server.h"

// Takes a connection waiting on a telnet listener, plain or TLS.
void acceptConnection(Server& s, int listener = telnetListener);
// Takes an accepted connection into a free slot and greets it; adapted when
// its bytes pass through the slot adapter. 0 when every slot is taken (the
// caller turns it away); a banned or over-limit caller is ended here.
int adoptConnection(Server& s, int conn, bool adapted);
void greetConnection(Server& s, int slot);
void receiveData(Server& s, int slot);
// Hands the slot's input line to the handler of its stage.
void handleLine(Server& s, int slot);
// A reverse lookup answered: use the name and test it against the site bans.
void hostNameKnown(Server& s, int slot, const std::string& name);
// Runs then at once, or, while sites are banned by name and the peer's name is
// not known yet, once its lookup answers (not at all if the name is banned).
void onceHostNameKnown(Server& s, int slot, std::function<void()> then);
// Hands on the lines typed while a password was being checked.
void releaseHeldLines(Server& s, int slot, std::uint64_t serial);
void disconnect(Server& s, int slot, LeaveReason why);
void dropConnection(Server& s, int slot, LeaveReason why);
// Ends every slot marked dead, in the order they were found; the loop runs
// it after each socket event, each heartbeat step and each countdown step.
void closeDeadConnections(Server& s);
UserSlot takeOverLogin(Server& s, UserSlot record);
// The peer's host name, or its address while no name is known.
std::string peerSite(const Server& s, int slot);
// " (TLS)" when what carries the user is encrypted: his own connection, or
// for a visitor the link he came over.
std::string encryptionMark(const Server& s, int slot);
// Whether the slot still serves the connection it served when serial was read.
bool sameConnection(const Server& s, int slot, std::uint64_t serial);
