// examine: one user's record, live for a logged-on user, else from his files.
#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"
#include "core/times.h"

namespace {

// Cut to a visible width: colour codes are kept whole and not counted, and a
// reset closes the cut so that no colour of the description reaches the rank.
std::string cutToWidth(const std::string& text, int width) {
    std::string out;
    int shown = 0;
    for (std::size_t i = 0; i < text.size() && shown < width;) {
        // A code is "~" and two more characters, and only counts as one if it has no visible
        // length; any other "~" is handled as ordinary text. The size test keeps a "~" near the
        // end from being read as a shortened code.
        if (text[i] == '~' && i + 3 <= text.size() && visibleLength(text.substr(i, 3)) == 0) {
            out += text.substr(i, 3);
            i += 3;
            continue;
        }
        const int columns = charColumns(text, i);
        // A character is taken whole or not at all. With 65 of 66 columns filled, one that is two
        // columns wide stops the loop, and a single space is added below.
        if (shown + columns > width) break;
        const std::size_t length = charLength(text, i);
        out += text.substr(i, length);
        i += length;
        shown += columns;
    }
    // A wide character cut off at the edge leaves a column to fill.
    if (shown < width) out.append(static_cast<std::size_t>(width - shown), ' ');
    return out + "~RS";
}

std::string nameLine(const Server& s, const UserSlot& r) {
    const std::string rank = rankName(s, r.rank);
    // The name part shrinks as the rank grows, so the line always ends in the same column. With
    // "Wizard" it gets 60 columns, and "Rank: " plus the six letters bring the line to 72. Rank
    // names are at most 10 bytes, which leaves at least 56.
    const int width = 66 - static_cast<int>(rank.size());
    const std::string first = "~FYName~FB:~RS        " + r.name + " " + r.desc + "~RS";
    return (visibleLength(first) > width ? cutToWidth(first, width) : padText(first, width)) +
           "~FYRank~FB:~RS " + rank + "\r\n";
}

std::string span(double seconds) {
    return timeSpanOf(seconds, false);
}

// Blank profile lines are skipped, and a profile with none filled gets a sentence in its place, so
// the box is never empty.
std::string profileBlock(const UserSlot& r) {
    std::string text = boxLine("Profile", "~FR", "~FG", "~FY");
    bool any = false;
    for (int i = 1; i <= 15; ++i) {
        if (r.profile[i].empty()) continue;
        text += r.profile[i] + "\r\n";
        any = true;
    }
    if (!any) text += "This user has not written a profile\r\n";
    return text + ruleLine();
}

// Takes the live slot. wasonfor is the length of the present visit, since markLogon sets it to 0,
// and idle is kept in minutes, so 5 becomes 300 seconds for span.
std::string onlineRecord(const Server& s, const UserSlot& r) {
    return ruleLine() + nameLine(s, r) + "~FYOn Since~FB:~RS    " + dateLine(r.lastlogin) + "\r\n" +
           "~FYOn For~FB:~RS      " + span(r.wasonfor) + "\r\n" + "~FYIdle For~FB~RS     " +
           span(r.idle * 60.0) + "\r\n" + "~FYTotal Login~FB:~RS " + span(r.totaltime) + "\r\n" +
           "~FYSite~FB:~RS        " + r.lastsite + "\r\n" + profileBlock(r);
}

// The age shown after "Which was" runs from the last logon, not from the end of that visit,
// because lastlogin is set when the user logs on.
std::string offlineRecord(const Server& s, const UserSlot& r) {
    const double now = s.platform.clock ? s.platform.clock->localSeconds() : 0;
    return ruleLine() + nameLine(s, r) + "~FYLast Login~FB:~RS  " + dateLine(r.lastlogin) + "\r\n" +
           "~FYWhich was~FB:~RS   " + timeSpanOf(now - r.lastlogin, true) + "\r\n" +
           "~FYWas On For~FB:~RS  " + span(r.wasonfor) + "\r\n" + "~FYTotal Login~FB:~RS " +
           span(r.totaltime) + "\r\n" + "~FYLast Site~FB:~RS   " + r.lastsite + "\r\n" +
           profileBlock(r);
}

void cmdExamine(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendTo(s, "Usage: examine <username>\r\n", slot);
        return;
    }
    if (!userExists(s, call.args)) {
        sendTo(s, "There is no such beast\r\n", slot);
        return;
    }
    // The live slot is preferred because the files may lag behind it. findUser answers 0 when
    // nobody matches, which cannot be mistaken for a user, as slot 0 is only borrowed.
    if (const int online = findUser(s, call.args)) {
        sendTo(s, onlineRecord(s, s.users[online]), slot);
        return;
    }
    // Emptied first so that nothing of the account last borrowed here shows up in this record.
    // loadUser needs the name in place and puts it into proper case.
    s.users[0] = UserSlot{};
    s.users[0].name = call.args;
    // A name still in the login dialogue has no account to show yet.
    if (!loadUser(s, 0, true)) {
        sendTo(s, "There is no such beast\r\n", slot);
        return;
    }
    sendTo(s, offlineRecord(s, s.users[0]), slot);
}

} // namespace

constexpr CommandRow examineCommands[] = {
    {"examine", 1, cmdExamine},
};

void registerExamineCommands(Server& s) {
    addCommands(s, examineCommands);
}
