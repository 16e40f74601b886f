/*
 * Builds the server's command list in two stages and runs its entries by exact name. loadCommands
 * lays down every name in the fixed order with level 0 and no handler, then addCommands fills
 * those entries from the features' rows, so loadCommands has to come first. An entry whose handler
 * is null counts as open when rows are added, and is answered by notAvailable when run.
 */
#include "core/commandtable.h"

#include <algorithm>

#include "core/output.h"
#include "core/text.h"

namespace {

// The table's order: a typed word runs the first entry it begins. The
// features' rows give each entry its level and handler; "system" has two.
constexpr std::string_view commandOrder[] = {
    "quit",       "emote",     "who",       "say",     "desc",     "commands",  "passwd",
    "cls",        "entpro",    "promote",   "demote",  "kill",     "nuke",      "age",
    "gender",     "examine",   "look",      "version", "go",       "smail",     "read",
    "move",       "wake",      "write",     "rmail",   "muzzle",   "unmuzzle",  "color",
    "help",       "shutdown",  "sing",      "reboot",  "tell",     "system",    "shout",
    "ranks",      "clearline", "bcast",     "bbcast",  "inmsg",    "outmsg",    "visible",
    "invis",      "makevis",   "makeinvis", "suicide", "review",   "cbuff",     "home",
    "system",     "afk",       "connect",   "clone",   "destroy",  "csay",      "cemote",
    "disconnect", "echo",      "show",      "think",   "semote",   "verify",    "forwarding",
    "sendver",    "email",     "samesite",  "mailsys", "kjob",     "topic",     "purge",
    "rstat",      "addhist",   "swban",     "map",     "charecho", "public",    "private",
    "rooms",      "fix",       "unfix",     "history", "pager",    "greet",     "site",
    "netstat",    "figlet",    "ban",       "unban",   "lban",     "rules",     "ustat",
    "homepage",   "icq",       "expire",    "time",    "myclones", "allclones", "dmail",
    "wipe",       "arrest",    "unarrest",  "invite",  "uninvite", "picture",   "preview",
    "syslog",     "sayto",     "knock",     "pemote",  "mutter",   "people"};

// Both "system" entries count towards the 111, and adding or removing a name stops the build until
// this number follows.
static_assert(std::size(commandOrder) == 111);

} // namespace

// Clearing the list also discards levels and handlers set earlier, so the features' rows must be
// added again after a second call.
void loadCommands(Server& s) {
    setStatus(s, "Loading commands");
    s.commands.clear();
    for (std::string_view name : commandOrder)
        s.commands.push_back({std::string(name), 0, nullptr});
}

// Of two rows named "system", the first fills the entry after "tell" and the second the one after
// "home"; a third would be appended. A row with a null handler leaves its entry open, so a later
// row of that name overwrites it.
void addCommands(Server& s, std::span<const CommandRow> rows) {
    for (const CommandRow& row : rows) {
        auto free = std::find_if(s.commands.begin(), s.commands.end(), [&row](const Command& c) {
            return c.name == row.name && !c.handler;
        });
        // A row the order does not name still runs, after every ordered entry.
        if (free == s.commands.end())
            s.commands.push_back({std::string(row.name), row.level, row.handler});
        else
            *free = {std::string(row.name), row.level, row.handler};
    }
}

void setHandler(Server& s, std::string_view name, CommandHandler handler) {
    for (Command& command : s.commands)
        if (command.name == name) command.handler = handler;
}

void runCommand(Server& s, std::string_view name, int slot, const std::string& args) {
    for (const Command& command : s.commands) {
        if (command.name != name) continue;
        if (command.handler)
            command.handler(s, slot, commandCall(std::string(name) + " " + args));
        else
            notAvailable(s, slot);
        // Stops at the first match even when it has no handler, so the second "system" is not
        // reached from here.
        return;
    }
}

CommandCall commandCall(std::string_view line) {
    return {splitWordsOf(line), afterFirstWord(line)};
}

void notAvailable(Server& s, int slot) {
    sendTo(s, "That command is not available yet\r\n", slot);
}
