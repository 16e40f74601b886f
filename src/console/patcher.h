// Patch scripts: the first-run installer "master.ap" and the updates dropped
// into the ViroDozud folder, each run once at start-up.
#pragma once

#include <string>

struct Server;

// What the patch window shows while a script runs.
struct PatchProgress {
    std::string setupName;             // the script's declared name
    std::string step = "Initializing"; // the current step
    int percent = 0;                   // share of the script's lines done
};

// Runs the script at patchPath, a path below the program directory that may be
// written with "\" ("\master.ap", "\ViroDozud\fix.AP"). False when the script
// is missing, or empty (the operator has been told; an empty installer means
// the talker cannot start). progress, when given, is left as the script left it.
bool runPatchScript(Server& s, const std::string& patchPath, PatchProgress* progress = nullptr);

// Runs every "*.AP" file of the ViroDozud folder in name order, deleting each
// after its run.
void installPendingPatches(Server& s);
