// Moving between rooms, looking at them and managing their access.
#pragma once

#include <string>

struct CommandCall;
struct Server;

// Sets the handlers of the room commands in the command table.
void registerRoomCommands(Server& s);
void cmdLook(Server& s, int slot, const CommandCall& call);
