// The features of the program, each hooked into the core it runs on.
#pragma once

struct Server;

// Lets every feature fill in its hooks and commands; call before startServer.
void registerFeatures(Server& s);
