// The operator's side of the server: patch scripts and the console.
#pragma once

struct Server;

// Hooks the first-run install and the pending patches into startup.
void registerConsole(Server& s);
