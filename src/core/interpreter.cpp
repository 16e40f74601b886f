/*
 * Turns a logged-on user's input into a command or speech. interpret trims and filters the line,
 * lets the speaks hook claim it, then routes by first character: '.' to dispatch, ';' or ':' to
 * emote, '@' to who, the rest to say. dispatch finds the word in s.commands and calls its handler.
 */
#include "core/interpreter.h"

#include "core/commandtable.h"
#include "core/output.h"
#include "core/server.h"
#include "core/swearfilter.h"
#include "core/text.h"

void interpret(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    // A visitor's line came over his link as "ACT name line": one that
    // begins with a word is a command, dot or not.
    const bool commandFromLink = u.remote && !u.input.empty() && u.input[0] != ' ';
    std::string line = trim(u.input);
    const auto& speaksElsewhere = s.hooks.events.speaks;
    if (line.empty()) {
        if (speaksElsewhere) speaksElsewhere(s, slot, line, '\0');
        return;
    }
    if (u.afk) {
        u.afk = false;
        writeRoom(s, u.room, u.name + " shakes their head and wakes up\r\n");
    }
    if (commandFromLink && line[0] != '.') line = "." + line;
    // Taken before the filter runs, so a rewritten line is still routed by what was typed.
    const char first = line[0];
    line = filterSwears(s, line);
    if (line == refusedLine) {
        sendTo(s, "Swearing is not allowed here\r\n", slot);
        return;
    }
    if (s.users[slot].charecho) sendTo(s, "\r\n", slot);
    if (speaksElsewhere && speaksElsewhere(s, slot, line, first)) return;
    if (first == '.')
        dispatch(s, line, slot);
    else if (first == ';' || first == ':')
        runCommand(s, "emote", slot, line);
    else if (first == '@')
        runCommand(s, "who", slot, "");
    else
        runCommand(s, "say", slot, line);
}

void dispatch(Server& s, const std::string& typed, int slot) {
    // A lone "." is kept whole, as cutting it would leave nothing to look up.
    const std::string line = typed.size() > 1 ? typed.substr(1) : typed;
    const CommandCall call = commandCall(line);
    const std::string word = toLower(call.words[0]);
    const Command* chosen = nullptr;
    for (const Command& command : s.commands) {
        // The first name in table order that begins with the word decides: if its level is above
        // the user's rank, later matches are not tried and the answer is "Invalid command".
        if (startsWith(command.name, word)) {
            if (s.users[slot].rank >= command.level) chosen = &command;
            break;
        }
    }
    if (!chosen) {
        sendTo(s, "Invalid command\r\n", slot);
        return;
    }
    if (!chosen->handler) {
        notAvailable(s, slot);
        return;
    }
    chosen->handler(s, slot, call);
}
