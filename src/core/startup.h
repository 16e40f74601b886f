// Bringing a talker up: first run, settings, tables, login screen, listeners.
#pragma once

#include <string>
#include <vector>

struct Server;

// Runs the whole startup; false when the program must end.
bool startServer(Server& s);
void parseArguments(Server& s);
// Reads fenmarrow.s; after startup a changed port moves its listener.
void loadSystem(Server& s);
void loadLoginScreen(Server& s);
bool loadSockets(Server& s);
void reportPorts(Server& s, int listener, int port);
