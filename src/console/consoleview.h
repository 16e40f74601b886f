// How the console feature reaches its window, when there is one: the window
// registers itself, and the startup, heartbeat and patch steps tell it what
// changed. Headless, no view is set and the steps only keep the state.
#pragma once

struct Server;
struct PatchProgress;

class ConsoleView {
public:
    virtual ~ConsoleView() = default;
    // A patch script moved on by one line.
    virtual void patchProgress(const PatchProgress& progress) = 0;
    // The first-run install, or the pending patches after the settings, have
    // run.
    virtual void patchesDone(bool firstRun) = 0;
    // The activity graph was reset or closed a minute.
    virtual void graphChanged() = 0;
    // The startup reached the tree, and the end of its own steps.
    virtual void treeReady() = 0;
    virtual void startupDone() = 0;
};

ConsoleView* consoleView(const Server& s);
void setConsoleView(Server& s, ConsoleView* view);
