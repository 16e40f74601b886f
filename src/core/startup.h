// Bringing a talker up: first run, settings, tables, login screen, listeners.
#pragma once

#include <string>
#include <vector>

struct Server;

// Puts the core's own startup, heartbeat and close-down steps ahead of the
// features' steps of each phase (startServer does it when nobody has).
void addCoreHooks(Server& s);
// Runs the whole startup; false when the program must end.
bool startServer(Server& s);
// What makes the command line unusable ("-port abc is not a port number (0 to
// 65535)"), or "" when nothing does.
std::string commandLineFault(const std::vector<std::string>& arguments);
// False when a port flag has no port number: the program must end.
bool parseArguments(Server& s);
// Reads fenmarrow.s; after startup a changed port moves its listener.
void loadSystem(Server& s);
void loadLoginScreen(Server& s);
bool loadSockets(Server& s);
// Loads the talker's TLS certificate (making a self-signed one when there is
// none) for the connections that come after; false when TLS cannot serve.
bool loadCertificate(Server& s);
void reportPorts(Server& s, int listener, int port);
