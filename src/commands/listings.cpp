#include "commands/commands.h"

#include "core/commandtable.h"

void registerListingCommands(Server&) {}
