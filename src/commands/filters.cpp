// The swear-ban switch and the commands that keep the ban lists.
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

// Indexed by the kind kindOf returns, so the order must stay users, sites, new. The text tables in
// cmdLban follow the same order.
const char* const banFiles[3] = {"Misc/BannedUsers.S", "Misc/BannedSites.S", "Misc/BannedNews.S"};

// The kind a ban or unban word names (0 users, 1 sites, 2 new), -1 for none.
int kindOf(const std::string& word) {
    const std::string w = toLower(word);
    return w == "user" ? 0 : w == "site" ? 1 : w == "new" ? 2 : -1;
}

std::string banListPath(const Server& s, int kind) {
    // A kind outside 0 to 2 gives an empty path instead of reading past the array.
    return kind >= 0 && kind <= 2 ? dataPath(s, banFiles[kind]) : "";
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    // Each entry ends with its own line break, the last one too, so a list without entries becomes
    // an empty text.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void cmdSwban(Server& s, int, const CommandCall&) {
    static const char* const modeNames[3] = {"~FGOFF", "~FYMIN", "~FRMAX"};
    // Steps round the three modes: OFF to MIN, MIN to MAX, and from MAX (2 + 1) % 3 = 0 back to
    // OFF.
    const int mode = (s.config.swear_ban + 1) % 3;
    s.config.swear_ban = mode;
    writeRoom(s, "", std::string("Swearing ban now set to ") + modeNames[mode] + "\r\n");
}

void cmdBan(Server& s, int slot, const CommandCall& call) {
    const int kind = kindOf(call.words[1]);
    const std::string value = call.words[2];
    // An empty value would ban nothing but an empty name or host.
    if (wordCount(call.args) != 2 || kind < 0 || value.empty())
        return sendLine(s, slot, "Usage: ban user/site/new <user/site>");
    // An entry already listed leaves the file untouched, so repeating the command adds no second
    // line.
    if (isListed(s, value, kind))
        return sendLine(s, slot,
                        kind == 0 ? "This user is already banned" : "This site is already banned");
    const std::string path = banListPath(s, kind);
    // The folder is made before the write, which needs it to exist when the first ban is stored.
    makeDir(dataPath(s, "Misc"));
    auto stored = readLines(path);
    // A list that is there but cannot be read must not be replaced by one line.
    if (!stored && fileExists(path)) return sendLine(s, slot, "The ban list could not be read");
    // With no file yet the list starts empty, and the new entry becomes its first line.
    std::vector<std::string> lines = stored.value_or(std::vector<std::string>{});
    lines.push_back(value);
    // The whole list is written anew, and success is reported only after the write has worked.
    if (!writeFileAtomic(s, path, joinLines(lines)))
        return sendLine(s, slot, "The ban list could not be written");
    if (kind == 0) return sendLine(s, slot, "User, " + properCase(value) + ", banned");
    sendLine(s, slot, (kind == 1 ? "All users from " : "New users from ") + value + " banned");
}

void cmdUnban(Server& s, int slot, const CommandCall& call) {
    const int kind = kindOf(call.words[1]);
    if (wordCount(call.args) != 2 || kind < 0)
        return sendLine(s, slot, "Usage: unban user/site/new <user/site>");
    const std::string value = call.words[2];
    // The typed word is the pattern and the stored lines are the text it is tried on, so one
    // command can lift several bans: "jo*" removes both "john" and "joan". Both sides are lowered,
    // so case does not matter.
    const std::string pattern = toLower(value);
    const std::string path = banListPath(s, kind);
    std::vector<std::string> kept;
    bool removed = false;
    if (auto lines = readLines(path)) {
        // The lines that stay are copied as they were, not trimmed; empty ones are dropped along
        // the way.
        for (const std::string& line : *lines) {
            // Lines are matched as the ban test reads them, trimmed.
            if (wildcardMatch(pattern, toLower(trim(line))))
                removed = true;
            else if (!line.empty())
                kept.push_back(line);
        }
    }
    // Without a match nothing is written, so a mistyped name leaves the file as it was.
    if (!removed)
        return sendLine(s, slot, (kind == 0 ? properCase(value) : value) + " is not banned");
    if (!writeFileAtomic(s, path, joinLines(kept)))
        return sendLine(s, slot, "The ban list could not be written");
    if (kind == 0) return sendLine(s, slot, "User, " + properCase(value) + ", unbanned");
    sendLine(s, slot, (kind == 1 ? "All users from " : "New users from ") + value + " unbanned");
}

void cmdLban(Server& s, int slot, const CommandCall& call) {
    static const char* const empty[3] = {"No users are currently banned",
                                         "No sites are currently being blocked",
                                         "No sites are currently restricted"};
    static const char* const titles[3] = {"List of banned users", "List of blocked sites",
                                          "List of restricted"};
    if (wordCount(call.args) != 1) return sendLine(s, slot, "Usage: lban users/sites/new");
    const std::string word = toLower(call.words[1]);
    // The listing takes the plural words "users" and "sites", so kindOf, which knows the singular
    // ones, does not serve here.
    const int kind = word == "users" ? 0 : word == "sites" ? 1 : word == "new" ? 2 : -1;
    if (kind < 0) return sendLine(s, slot, "Usage: lban user/site/new");
    auto lines = readLines(banListPath(s, kind));
    if (!lines || lines->empty()) return sendLine(s, slot, empty[kind]);
    std::string text = ruleLine() + "~OL~FT " + titles[kind] + "\r\n" + ruleLine();
    bool secondOfRow = false;
    std::size_t firstLength = 0;
    for (const std::string& line : *lines) {
        // An entry is cut to 31 characters, which leaves at least one space before the second
        // column, as 32 - 31 = 1.
        const std::string cut = line.size() >= 32 ? line.substr(0, 31) : line;
        std::string shown = trim(cut);
        if (kind == 0) shown = properCase(shown);
        // Colours go in after the cut, so no code is split and firstLength does not count them. An
        // entry "abc*" counts as 4 and is followed by 28 spaces.
        shown = replaceAll(replaceAll(shown, "*", "~FR*~RS"), "?", "~FY?~RS");
        if (secondOfRow) {
            text += std::string(32 - firstLength, ' ') + shown + "\r\n";
        } else {
            text += "     " + shown;
            firstLength = cut.size();
        }
        secondOfRow = !secondOfRow;
        // A piece may be sent in the middle of a row. secondOfRow and firstLength outlive the
        // cleared text, so the next piece carries on with the right column.
        if (text.size() > 725) {
            sendTo(s, text, slot);
            text.clear();
        }
    }
    // An odd number of entries leaves the last row open, and this closes it before the total.
    if (secondOfRow) text += "\r\n";
    text += "Total of ~FM~OL" + std::to_string(lines->size()) + "~RS " +
            (kind == 0 ? "users banned" : "sites banned") + "\r\n";
    sendTo(s, text, slot);
}

} // namespace

constexpr CommandRow filterCommands[] = {
    {"swban", 5, cmdSwban},
    {"ban", 4, cmdBan},
    {"unban", 4, cmdUnban},
    {"lban", 3, cmdLban},
};

void registerFilterCommands(Server& s) {
    addCommands(s, filterCommands);
}
