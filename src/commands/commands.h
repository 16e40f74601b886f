// Command handlers, one small function per command, grouped by area. Each area
// registers its handlers into the command table; a command without a handler
// answers "That command is not available yet".
#pragma once

#include <string>

#include "rooms/roomcommands.h"
#include "rooms/roomtable.h"

struct CommandCall;
struct Server;

// Hooks the commands of this folder, the figlet fonts and the clone table into
// the server.
void registerCommands(Server& s);

// Each adds its area's rows once the table holds its names.
void registerSpeechCommands(Server& s);   // commands/speech.cpp
void registerListingCommands(Server& s);  // commands/listings.cpp
void registerSettingsCommands(Server& s); // commands/settings.cpp
void registerStaffCommands(Server& s);    // commands/staff.cpp
void registerSystemCommands(Server& s);   // commands/system.cpp
void registerFilterCommands(Server& s);   // commands/filters.cpp
void registerCloneCommands(Server& s);    // commands/clones.cpp
void registerFigletCommands(Server& s);   // commands/figlet.cpp
void registerExamineCommands(Server& s);  // commands/examine.cpp
