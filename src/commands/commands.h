// Command handlers, one small function per command, grouped by area. Each area
// registers its handlers into the command table; a command without a handler
// answers "That command is not available yet".
#pragma once

#include <string>

struct Server;

// Called by loadCommands after the table holds its names and levels.
void registerSpeechCommands(Server& s);   // commands/speech.cpp
void registerListingCommands(Server& s);  // commands/listings.cpp
void registerSettingsCommands(Server& s); // commands/settings.cpp
void registerStaffCommands(Server& s);    // commands/staff.cpp
void registerSystemCommands(Server& s);   // commands/system.cpp
void registerFilterCommands(Server& s);   // commands/filters.cpp
void registerCloneCommands(Server& s);    // commands/clones.cpp
void registerFigletCommands(Server& s);   // commands/figlet.cpp
void registerExamineCommands(Server& s);  // commands/examine.cpp
void registerRoomCommands(Server& s);     // rooms/roomcommands.cpp
void registerMailCommands(Server& s);     // mail/mailcommands.cpp
void registerSmtpCommands(Server& s);     // smtp/smtpcommands.cpp
void registerNetlinkCommands(Server& s);  // netlink/linkcommands.cpp

// Index of the room a user stands in: the entry of exactly that name, else the
// first whose name begins with it (as findRoom), so that a room named as the
// beginning of an earlier one keeps its own review buffer.
int roomIndexOf(const Server& s, const std::string& roomName);

// Commands that other parts of the server run on a user's behalf.
void cmdWho(Server& s, int slot, const std::string& args);
void cmdRules(Server& s, int slot, const std::string& args);
void cmdCls(Server& s, int slot, const std::string& args);
void cmdQuit(Server& s, int slot, const std::string& args);
void cmdLook(Server& s, int slot, const std::string& args);
