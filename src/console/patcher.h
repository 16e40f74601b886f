#pragma once
#include <string>
struct Server;
bool runPatchScript(Server& s, const std::string& patchPath);
void installPendingPatches(Server& s);
