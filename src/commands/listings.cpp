// The review buffers and the commands that print tables and texts: review,
// cbuff, who, people, ranks, commands, help, version, time, rules, ustat.
#include <optional>

#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/times.h"

namespace {

// Listings grow one text and send it whenever it passes 725 characters, so
// that no single send is too long for the terminal's buffer.
void flushOver(Server& s, std::string& text, int slot) {
    // The test comes after a row has been added, so a piece can exceed 725 by part of that row.
    // What is left at the end stays in text, and the caller must send it.
    if (text.size() > 725) {
        sendTo(s, text, slot);
        text.clear();
    }
}

// Pads by visible length, so colour codes take up no columns. A text already wider than the column
// is returned whole, and what follows it moves to the right.
std::string padAtLeast(std::string text, int width) {
    const int visible = visibleLength(text);
    if (visible < width) text.append(width - visible, ' ');
    return text;
}

// Items of a comma-delimited line: a double-quoted item keeps its commas.
std::vector<std::string> commaItems(const std::string& line) {
    std::vector<std::string> items;
    std::size_t i = 0;
    // The index ends the loop at line.size() + 1, not at line.size(), because a comma at the very
    // end still has an empty item after it. For "a," the first pass leaves i at 2, the size, and
    // the second adds "" and sets i to 3. An empty line gives one empty item in the same way, so
    // blank lines survive in cmdRules.
    while (true) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::string item;
        if (i < line.size() && line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            // A quote that is never closed takes the rest of the line as its item.
            if (close == std::string::npos) close = line.size();
            item = line.substr(i + 1, close - i - 1);
            i = close + 1;
            // Text between the closing quote and the next comma is skipped. The start is capped
            // because an unclosed quote has put i one past the end.
            std::size_t comma = line.find(',', std::min(i, line.size()));
            i = comma == std::string::npos ? line.size() + 1 : comma + 1;
        } else {
            std::size_t comma = line.find(',', i);
            if (comma == std::string::npos) {
                item = line.substr(std::min(i, line.size()));
                i = line.size() + 1;
            } else {
                // Leading spaces were skipped above, but spaces before the comma stay part of the
                // item.
                item = line.substr(i, comma - i);
                i = comma + 1;
            }
        }
        items.push_back(item);
        if (i > line.size()) break;
    }
    return items;
}

// The netlink a visitor came over is the one on his home connection.
std::string linkNameOf(const Server& s, int slot) {
    // The hook may be unset, and the name is then empty.
    return s.hooks.events.visitingFrom ? s.hooks.events.visitingFrom(s, slot) : "";
}

void cmdReview(Server& s, int slot, const CommandCall& call) {
    int room = roomIndexOf(s, s.users[slot].room);
    if (wordCount(call.args) >= 1) {
        // Naming a room takes the gatecrash level, while a user's own room needs no rank check
        // here. An unknown room is reported before the rank is looked at.
        room = findRoom(s, call.words[1]);
        if (room == 0) {
            sendTo(s, "There is no such room\r\n", slot);
            return;
        }
        if (s.users[slot].rank < s.config.gatecrash_level) {
            sendTo(s, "Usage: review\r\n", slot);
            return;
        }
    }
    if (room < 0 || room >= static_cast<int>(s.rooms.size())) return;
    const std::string name = s.rooms[room].name;
    sendTo(s, "~BB~FG Review buffer for the " + name + " \r\n", slot);
    std::string text;
    for (int i = 1; i <= 15; ++i)
        if (!s.rooms[room].review[i].empty()) text += s.rooms[room].review[i] + "\r\n";
    // An empty buffer still puts one blank line between the two bars.
    if (text.empty()) text = "\r\n";
    sendTo(s, text + "~BB~FG End of review buffer for the " + name + " \r\n", slot);
}

void cmdCbuff(Server& s, int slot, const CommandCall&) {
    const int room = roomIndexOf(s, s.users[slot].room);
    if (room >= 0 && room < static_cast<int>(s.rooms.size()))
        for (std::string& line : s.rooms[room].review) line.clear();
    sendTo(s, "Review buffer cleared\r\n", slot);
}

void cmdPeople(Server& s, int slot, const CommandCall&) {
    std::string text = boxLine("People", "~FY", "~FB", "~RS") +
                       "~FY~OLName            Level Line Ignall Vis Idle Mins Site/Service\r\n";
    int listed = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        if (!u.inUse) continue;
        if (u.stage < stageLoggedOn) {
            // A connection still logging in has its wasonfor printed undivided; the rows of
            // logged-on users divide it by 60, so 150 shows there as 2.
            text += "~FY~OL[Login Stage " + std::to_string(u.stage + 1) + "] ----- " +
                    std::to_string(u.socket) + "    ------ --- ---- " +
                    padText(std::to_string(static_cast<long>(u.wasonfor)), 4) + " " + u.lastsite +
                    "\r\n";
        } else {
            // The counter moves only for logged-on users, so login rows in between do not upset
            // the alternating colours.
            text += listed++ % 2 == 0 ? "~FT" : "~FW";
            text += padText(u.name, 15) + " " + padText(rankName(s, u.rank), 5) + " " +
                    (u.remote ? std::string("N/A ") : padText(std::to_string(u.socket), 4)) + " " +
                    padText(yesNo(u.listening), 6) + " " + padText(u.visible ? "No" : "Yes", 3) +
                    " " + padText(std::to_string(u.idle), 4) + " " +
                    padText(std::to_string(static_cast<long>(u.wasonfor / 60)), 4) + " " +
                    (u.remote ? linkNameOf(s, i) : u.lastsite) + "\r\n";
        }
        flushOver(s, text, slot);
    }
    sendTo(s, text + boxLine("", "~FY", "~FB", "~RS"), slot);
}

void cmdRanks(Server& s, int slot, const CommandCall&) {
    std::string text =
        "\r\n~FTRanks at " + s.config.talker_name + "\r\n~FR" + std::string(54, '-') + "~RS\r\n";
    // The total runs on from level to level: with 5 commands at level 0 and 9 at level 1, the rows
    // show 5 and then 14, next to each level's own count.
    int total = 0;
    for (int level = 0; level <= highestLevel(s); ++level) {
        int count = 0;
        for (const Command& command : s.commands)
            if (command.level == level) ++count;
        total += count;
        const std::string number = level >= 0 ? " " + std::to_string(level) : std::to_string(level);
        const std::string row =
            padAtLeast(rankName(s, level), 10) + " : Lev " + padAtLeast(number, 3) + " : " +
            padAtLeast(std::to_string(total), 3) +
            " cmds total : " + std::to_string(count).insert(0, " ") + " this level";
        if (level > 0) text += "\r\n";
        // The row of the asking user's own rank stands out in colour.
        text += level == s.users[slot].rank ? "~FT" + row + "~RS" : row;
    }
    sendTo(s, text + "\r\n\r\n", slot);
}

void cmdCommands(Server& s, int slot, const CommandCall&) {
    std::string text = "\r\n" + ruleLine();
    int listed = 0;
    // Commands above the user's rank are not listed, and the total at the end leaves them out too.
    for (int level = 0; level <= s.users[slot].rank; ++level) {
        // A level that filled its last row has left behind the 12 spaces meant for another one.
        // They are trimmed so that the next rank name starts at the left edge.
        text = trimRight(text);
        text += "~FR" + padAtLeast(rankName(s, level), 12) + "~RS~FT";
        int inLevel = 0;
        for (const Command& command : s.commands) {
            if (command.level != level) continue;
            const int width = static_cast<int>(command.name.size());
            // Names are set flush right in columns of 12: "who" gets 9 spaces before it. A name of
            // 12 or more characters gets none.
            text += std::string(width < 12 ? 12 - width : 0, ' ') + command.name;
            ++listed;
            if (++inLevel % 5 == 0) {
                text += "\r\n";
                // The flush comes between the line break and the indent, so a piece ends at the
                // end of a row and the next one begins with its indent.
                flushOver(s, text, slot);
                text += std::string(12, ' ');
            }
        }
        // Closes a row that is not full, and also the line of a level without commands. After 7
        // commands one break is due; after 10 the loop has already written it.
        if (inLevel % 5 != 0 || inLevel == 0) text += "\r\n";
    }
    text = trimRight(text) + ruleLine() + "Total of ~FM~OL" + std::to_string(listed) +
           "~RS commands.\r\n\r\n";
    sendTo(s, text, slot);
}

// Help pages are Help/<topic>.HF with the topic in lower case; a topic that is
// not letters and digits names no page, so it never reaches outside Help.
void cmdHelp(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) < 1) {
        cmdCommands(s, slot, call);
        return;
    }
    const std::string topic = call.words[1];
    // The whole argument is searched, so a path character in a later word refuses the request even
    // though only the first word names the page.
    if (call.args.find_first_of(":\\./") != std::string::npos) {
        sendTo(s, "Im afraid I cant do that\r\n", slot);
        return;
    }
    std::optional<std::vector<std::string>> lines;
    // The login dialogue's letters-and-digits test is used again for topics. A rejected topic
    // leaves lines unset and so gets the same reply as a page that does not exist.
    if (!topic.empty() && !hasBadPasswordChars(topic))
        lines = readLines(dataPath(s, "Help/" + toLower(topic) + ".HF"));
    if (!lines) {
        sendTo(s, "There is no help available on that topic\r\n", slot);
        return;
    }
    for (const std::string& line : *lines) {
        // The slot is tested again before each line, so a long page stops once the connection is
        // gone.
        if (!s.users[slot].inUse) return;
        sendLine(s, slot, line);
    }
}

void cmdVersion(Server& s, int slot, const CommandCall&) {
    sendTo(s,
           "\r\n~OL~LI~FTFenmarrow Version " + std::to_string(versionMajor) + "." +
               std::to_string(versionMinor) + "." + std::to_string(versionRevision) +
               "~RS\r\n"
               "~FGWritten by the Fenmarrow maintainers~RS\r\n"
               "~FGAfter the telnet talkers of old and the people who wrote them~RS\r\n"
               "\r\n",
           slot);
}

void cmdTime(Server& s, int slot, const CommandCall&) {
    sendLine(s, slot, "~OL~FTTime: ~RS" + dateLine(now(s)));
}

void cmdUstat(Server& s, int slot, const CommandCall& call) {
    // Without a name the user sees himself. With one, a connected user is read from his live slot
    // and anyone else from the stored account.
    int subject = slot;
    if (wordCount(call.args) >= 1) {
        const std::string name = call.words[1];
        if (!userExists(s, name)) {
            sendTo(s, "There is no such beast\r\n", slot);
            return;
        }
        subject = findUser(s, name);
        if (subject == 0) {
            // Slot 0 serves as scratch space for an account that is not connected; the listings
            // count from 1 and so do not show it. It is reset first so that no field of the last
            // account looked up shows through, and the name is set before loadUser, which is
            // passed the slot number and no name.
            resetSlot(s, s.users[0], true);
            s.users[0].name = name;
            loadUser(s, 0, false);
        }
    }
    const UserSlot& u = s.users[subject];
    // The left column is padded to 50 visible characters, so Rank, Age and ICQ line up unless a
    // long name or address pushes them right.
    const std::string first =
        "\r\n" + boxLine("User Info", "~FY", "~FB", "~FY") +
        padAtLeast("~FYName~FB:~RS " + u.name + " " + u.desc, 50) + "~FYRank~FB:~RS " +
        rankName(s, u.rank) + "\r\n" + padAtLeast("~FYGender~FB:~RS " + u.gender, 50) +
        "~FYAge~FB:~RS " + u.age + "\r\n" + padAtLeast("~FYEmail~FB:~RS " + u.email, 50) +
        "~FYICQ~FB:~RS " + u.icq + "\r\n" + "~FYHomepage~FB:~RS " + u.homepage + "\r\n" +
        "~FYTotal Login~FB:~RS " + timeSpanOf(u.totaltime, false) + "\r\n" +
        boxLine("General Info", "~FY", "~FB", "~FY") + "~FYEnter Message~FB:~RS " + u.enter_msg +
        "\r\n" + "~FYExit Message~FB:~RS " + u.exit_msg + "\r\n" +
        padAtLeast(std::string("~FYNew Mail~FB:~RS ") + yesNo(u.unread), 20) + "\r\n";
    std::string second =
        boxLine("Personal Info", "~FY", "~FB", "~FY") +
        padAtLeast("~FYPager~FB:~RS " + std::to_string(u.pager), 20) +
        padAtLeast(std::string("~FYAutofwd~FB:~RS ") + yesNo(u.forward_email), 20) +
        padAtLeast(std::string("~FYVerified~FB:~RS ") + yesNo(u.verified_email), 20) + "\r\n" +
        padAtLeast(std::string("~FYChar echo~FB:~RS ") + yesNo(u.charecho), 20) +
        "~FYLogins~FB:~RS " + std::to_string(u.logins) + "\r\n";
    // The rank tested is that of the user who asks, not of the one being shown.
    if (s.users[slot].rank >= staffLevel) {
        second += boxLine("Staff Only Info", "~OL~FY", "~FB", "~FY") + "~FYLast site~FB:~RS " +
                  u.lastsite + "\r\n" +
                  padAtLeast(std::string("~FYArrested~FB:~RS ") + yesNo(u.arrested), 20) +
                  padAtLeast(std::string("~FYVisible~FB:~RS ") + yesNo(u.visible), 20);
        if (u.arrested) second += "~FYUnarrest Lev~FB~RS " + std::to_string(u.unarrest_lev);
        second += "\r\n";
    }
    second += boxLine("", "~FY", "~FB", "~FY") + "\r\n";
    // Both halves were built before this first send, so the subject's slot is not read again
    // afterwards. The second goes out only if the asking user is still connected.
    sendTo(s, first, slot);
    if (s.users[slot].inUse) sendTo(s, second, slot);
}

void cmdWho(Server& s, int slot, const CommandCall&) {
    std::string text = "\r\n" + ruleLine() + "~FMCurrent users on " + dateLine(now(s)) + "\r\n" +
                       "~FYName" + std::string(36, ' ') + "Rank      Room           Tm/Id\r\n" +
                       ruleLine();
    const int actorRank = s.users[slot].rank;
    int listed = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        // Connections that have not got past the retype stage of the login are left out.
        if (u.stage <= stageRetype || !u.inUse) continue;
        // A hidden user is seen by those of his own rank or above: hidden at rank 3, he shows to
        // rank 3 but not to rank 2. He also sees himself.
        if (!u.visible && actorRank < u.rank) continue;
        const bool cyan = listed % 2 == 0;
        ++listed;
        // Set after the marker and again after the description, both of which may change the
        // colour, so the rest of the row returns to its own.
        const char* restore = cyan ? "~RS~FT" : "~RS";
        // The four markers are each two columns wide once colour codes are taken off, which keeps
        // the names aligned: "@" marks a remote user and "*" a hidden one.
        const char* marker =
            u.remote ? (u.visible ? "~FR@ " : "~FR@*") : (u.visible ? "  " : "~FR *");
        std::string row =
            padAtLeast(std::string(marker) + restore + u.name + " " + u.desc + restore, 40);
        // The last column is whole minutes online, a slash, and the idle count as stored.
        row += padAtLeast(rankName(s, u.rank), 10) + padAtLeast(u.room, 15) +
               std::to_string(static_cast<long>(u.wasonfor / 60)) + "/" + std::to_string(u.idle) +
               "\r\n";
        text += cyan ? "~FT" + row + "~RS" : row;
        flushOver(s, text, slot);
    }
    text += ruleLine() + "\r\n";
    sendTo(s, text, slot);
}

void cmdRules(Server& s, int slot, const CommandCall&) {
    auto lines = readLines(dataPath(s, "Misc/Rules.S"));
    if (!lines) {
        sendTo(s, "Could not locate the rules file on this system\r\n", slot);
        return;
    }
    std::string text;
    for (const std::string& line : *lines) {
        // A comma outside quotes starts a new line: "Be kind, be brief" prints as two, and the
        // same words in double quotes print as one.
        for (const std::string& item : commaItems(line)) {
            text += item + "\r\n";
            flushOver(s, text, slot);
        }
    }
    if (!text.empty()) sendTo(s, text, slot);
}

} // namespace

constexpr CommandRow listingCommands[] = {
    {"who", 1, cmdWho},           {"rules", 0, cmdRules},   {"review", 2, cmdReview},
    {"cbuff", 2, cmdCbuff},       {"people", 3, cmdPeople}, {"ranks", 1, cmdRanks},
    {"commands", 0, cmdCommands}, {"help", 0, cmdHelp},     {"version", 1, cmdVersion},
    {"time", 2, cmdTime},         {"ustat", 2, cmdUstat},
};

void registerListingCommands(Server& s) {
    addCommands(s, listingCommands);
}
