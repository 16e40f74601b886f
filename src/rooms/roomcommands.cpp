#include "commands/commands.h"

#include "core/commandtable.h"

void registerRoomCommands(Server&) {}
