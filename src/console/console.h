// The operator's side of the server: patch scripts, plugins, the activity
// graph and the console window.
#pragma once

#include <functional>
#include <memory>

class Console;
struct Server;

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
