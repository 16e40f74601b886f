#include "commands/commands.h"

#include "core/commandtable.h"

void registerFilterCommands(Server&) {}
