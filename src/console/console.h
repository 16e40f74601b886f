// The operator's side of the server: patch scripts, plugins, the activity
// graph and the console window.
#pragma once

#include <functional>
#include <memory>
#include <string>

class Console;
struct Server;

// The console's keys of fenmarrow.s, with their defaults.
struct ConsoleSettings {
    bool no_splashscreen = false; // read as the window opens
    // The program that pages an ICQ number; "" none. The pager reads it at
    // every page, so a reload applies at once.
    std::string pager_command;
};

// Hooks the first-run install, the pending patches, the plugins and the
// activity graph into startup and the heartbeat.
void registerConsole(Server& s);

// What the window needs of the program around it.
struct WindowOptions {
    int heartbeatMs = 60000;
    // Changes the heartbeat's interval (the operator's speed-up).
    std::function<void(int ms)> setHeartbeat;
};

// The console window over a server; it shows itself as the startup says.
// Needs a QApplication.
std::unique_ptr<Console> makeConsoleWindow(Server& s, WindowOptions options);
