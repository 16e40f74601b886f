#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/output.h"
#include "core/server.h"

void cmdCls(Server& s, int slot, const std::string&) {
    std::string text;
    for (int i = 0; i < s.users[slot].pager + 5; ++i) text += "\r\n";
    sendTo(s, text, slot);
}

void cmdQuit(Server& s, int slot, const std::string&) { dropConnection(s, slot); }

void registerSettingsCommands(Server& s) {
    setHandler(s, "cls", cmdCls);
    setHandler(s, "quit", cmdQuit);
}
