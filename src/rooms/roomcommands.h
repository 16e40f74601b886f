// Moving between rooms, looking at them and managing their access.
#pragma once

#include <string>

struct CommandCall;
struct Server;

// Adds the room commands' rows to the command table.
void registerRoomCommands(Server& s);
void cmdLook(Server& s, int slot, const CommandCall& call);
