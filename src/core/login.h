// The login dialogue (name, password, password again) and yes/no answers.
#pragma once

struct Server;

// Telnet bytes that ask the client to stop and to resume echoing.
extern const char* const echoOff;
extern const char* const echoOn;
constexpr char bell = 7;

void loginLine(Server& s, int slot);
void completeLogon(Server& s, int slot);
