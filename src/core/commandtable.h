// The command table and the routines that run its entries.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/server.h"

// One command as its feature declares it, beside its handler.
struct CommandRow {
    std::string_view name;
    int level;
    CommandHandler handler;
};

// Fills the 111 entries with their names in the table's order; each feature
// adds its rows in the same startup phase.
void loadCommands(Server& s);
// Gives each row's level and handler to the first entry of its name that has
// none yet.
void addCommands(Server& s, std::span<const CommandRow> rows);
// Sets the handler of every entry of that name; tests stand their own in.
void setHandler(Server& s, std::string_view name, CommandHandler handler);
// Runs the handler of the first entry of that name, as the server does for a
// user (the login dialogue's who, a line without a dot as say ...), with no
// level check; the call is made of the name, a space and the arguments.
void runCommand(Server& s, std::string_view name, int slot, const std::string& args);
// The call of a line "command arguments" as the dispatcher makes it.
CommandCall commandCall(std::string_view line);
// The answer of a command whose handler is not built yet.
void notAvailable(Server& s, int slot);
