#include "core/commandtable.h"

#include "core/output.h"
#include "core/text.h"
#include "rooms/roomcommands.h"

namespace {

struct Default {
    const char* name;
    int level;
};

// Order matters: a typed word runs the first entry it begins.
constexpr Default defaults[] = {
    {"quit", 0},     {"emote", 0},      {"who", 1},        {"say", 0},     {"desc", 1},
    {"commands", 0}, {"passwd", 1},     {"cls", 1},        {"entpro", 1},  {"promote", 3},
    {"demote", 4},   {"kill", 3},       {"nuke", 4},       {"age", 1},     {"gender", 1},
    {"examine", 1},  {"look", 1},       {"version", 1},    {"go", 1},      {"smail", 1},
    {"read", 1},     {"move", 3},       {"wake", 2},       {"write", 2},   {"rmail", 1},
    {"muzzle", 4},   {"unmuzzle", 4},   {"color", 1},      {"help", 0},    {"shutdown", 5},
    {"sing", 2},     {"reboot", 5},     {"tell", 1},       {"system", 3},  {"shout", 2},
    {"ranks", 1},    {"clearline", 4},  {"bcast", 3},      {"bbcast", 4},  {"inmsg", 2},
    {"outmsg", 2},   {"visible", 3},    {"invis", 3},      {"makevis", 4}, {"makeinvis", 4},
    {"suicide", 0},  {"review", 2},     {"cbuff", 2},      {"home", 1},    {"system", 2},
    {"afk", 2},      {"connect", 5},    {"clone", 3},      {"destroy", 3}, {"csay", 3},
    {"cemote", 3},   {"disconnect", 5}, {"echo", 2},       {"show", 2},    {"think", 2},
    {"semote", 2},   {"verify", 2},     {"forwarding", 2}, {"sendver", 2}, {"email", 2},
    {"samesite", 3}, {"mailsys", 4},    {"kjob", 4},       {"topic", 2},   {"purge", 5},
    {"rstat", 4},    {"addhist", 3},    {"swban", 5},      {"map", 1},     {"charecho", 0},
    {"public", 2},   {"private", 2},    {"rooms", 2},      {"fix", 5},     {"unfix", 5},
    {"history", 4},  {"pager", 1},      {"greet", 3},      {"site", 3},    {"netstat", 4},
    {"figlet", 3},   {"ban", 4},        {"unban", 4},      {"lban", 3},    {"rules", 0},
    {"ustat", 2},    {"homepage", 2},   {"icq", 2},        {"expire", 5},  {"time", 2},
    {"myclones", 3}, {"allclones", 3},  {"dmail", 2},      {"wipe", 4},    {"arrest", 3},
    {"unarrest", 3}, {"invite", 2},     {"uninvite", 2},   {"picture", 3}, {"preview", 3},
    {"syslog", 3},   {"sayto", 1},      {"knock", 2},      {"pemote", 1},  {"mutter", 2},
    {"people", 3},
};

static_assert(std::size(defaults) == 111);

} // namespace

void loadCommands(Server& s) {
    setStatus(s, "Loading commands");
    s.commands.clear();
    for (const Default& d : defaults) s.commands.push_back({d.name, d.level, nullptr});
    registerRoomCommands(s);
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
        return;
    }
}

CommandCall commandCall(std::string_view line) {
    return {splitWordsOf(line), afterFirstWord(line)};
}

void notAvailable(Server& s, int slot) {
    sendTo(s, "That command is not available yet\r\n", slot);
}
