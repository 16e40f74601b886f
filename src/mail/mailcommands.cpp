// Mail and room message boards: smail, rmail, dmail, read, write, wipe, and
// the staff view of the forwarding queue, mailsys and kjob.
#include <algorithm>
#include <cmath>

#include "accounts/userfile.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/messagefiles.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/telnetoptions.h"
#include "core/text.h"
#include "mail/editor.h"
#include "mail/mail.h"
#include "mail/messages.h"
#include "smtp/mailqueue.h"
#include "smtp/mailsender.h"

namespace {

const char* const remoteRefusal = "This command is unavailable to remote users\r\n";

std::string usageLines(const std::string& command) {
    return "Usage: " + command + " all\r\nUsage: " + command + " <#>\r\nUsage: " + command +
           " to <#>\r\nUsage: " + command + " from <#> to <#>\r\n";
}

// Cut or padded with spaces to a fixed width.
std::string fit(const std::string& text, std::size_t width) {
    // Widths count bytes, and colour codes would count too, so the callers add colours outside the
    // fitted text.
    std::string out = text.substr(0, std::min(text.size(), width));
    out.resize(width, ' ');
    return out;
}

// Checks the recipient, notes him in the slot and opens the editor. Nothing is delivered here:
// that happens when the writer picks save at the editor's menu.
void cmdSmail(Server& s, int slot, const CommandCall& call) {
    if (s.users[slot].remote) {
        sendTo(s, remoteRefusal, slot);
        return;
    }
    // Refuses an empty argument, several words, and a leading or trailing space.
    if (wordCount(call.args) != 1) {
        sendTo(s, "Usage: smail <user>\r\n", slot);
        return;
    }
    // name@link goes to a user of a linked talker.
    const bool netMail = call.args.find('@') != std::string::npos;
    // The hook is tested before it is called; when none is set, a name with "@" counts as unknown.
    if (netMail ? !(s.hooks.events.knowsElsewhere && s.hooks.events.knowsElsewhere(s, call.args))
                : !userExists(s, call.args)) {
        sendTo(s, "There is no such beast\r\n", slot);
        return;
    }
    // A full mailbox is told before the writer types a mail in vain.
    if (!netMail && messageFileFull(s, mailboxPath(s, call.args))) {
        sendTo(s, fullMailboxText(call.args), slot);
        return;
    }
    // Set before the editor starts, since the editor is told only the purpose and not who the mail
    // is for.
    s.users[slot].mailTo = call.args;
    const std::string name = s.users[slot].name;
    writeRoomExcept(s, s.users[slot].room, "~FT" + name + " starts to write some mail\r\n", name);
    startEditor(s, slot, editMail);
}

// Shows the whole mailbox, cut into one send per page, and then marks the mail as read.
void cmdRmail(Server& s, int slot, const CommandCall&) {
    const std::string path = mailboxPath(s, s.users[slot].name);
    if (path.empty() || countMessages(s, path) == 0) {
        sendTo(s, "You have no mail\r\n", slot);
        return;
    }
    const std::vector<std::string> lines = splitLines(readStored(s, path).value_or(""));
    // A pager below one (a hand-edited account) still shows a line a page.
    const std::size_t page = static_cast<std::size_t>(std::max(pageLength(s.users[slot]), 1));
    // With 40 lines and a page of 18 this sends 18, 18 and 4 lines.
    for (std::size_t start = 0; start < lines.size(); start += page) {
        std::string text;
        for (std::size_t i = start; i < lines.size() && i < start + page; ++i)
            text += lines[i] + "\r\n";
        sendTo(s, text, slot);
    }
    s.users[slot].unread = false;
    sendTo(s, "\r\n", slot);
}

// The argument goes to deleteMessages as typed; a false result is answered with the forms it may
// take.
void cmdDmail(Server& s, int slot, const CommandCall& call) {
    const std::string path = mailboxPath(s, s.users[slot].name);
    if (path.empty() || !storedExists(s, path)) {
        sendTo(s, "You do not have any mail\r\n", slot);
        return;
    }
    sendTo(s, deleteMessages(s, path, call.args) ? "Done!\r\n" : usageLines("dmail"), slot);
}

void cmdRead(Server& s, int slot, const CommandCall&) {
    // Room and path are fixed before any output, so the notice at the end goes to the room whose
    // board was read.
    const std::string room = s.users[slot].room;
    const std::string path = boardPath(s, room);
    if (countMessages(s, path) == 0) {
        sendTo(s, "There are no messages on the message board\r\n", slot);
        return;
    }
    std::string text;
    for (const std::string& line : splitLines(readStored(s, path).value_or("")))
        text += line + "\r\n";
    sendLine(s, slot, text);
    const std::string name = s.users[slot].name;
    writeRoomExcept(s, room, name + " reads the message board\r\n", name);
}

// Refuses early when the board is full, so nobody types in vain. The editor checks again on
// saving, because others may write in the meantime.
void cmdWrite(Server& s, int slot, const CommandCall&) {
    if (messageFileFull(s, boardPath(s, s.users[slot].room))) {
        sendTo(s, fullBoardText, slot);
        return;
    }
    const std::string name = s.users[slot].name;
    writeRoomExcept(s, s.users[slot].room,
                    "~FT" + name + " starts to write something on the message board~RS\r\n", name);
    startEditor(s, slot, editBoard);
}

void cmdWipe(Server& s, int slot, const CommandCall& call) {
    const std::string room = s.users[slot].room;
    const std::string path = boardPath(s, room);
    if (!storedExists(s, path)) {
        sendTo(s, "There are no messages on this board\r\n", slot);
        return;
    }
    // The room hears of the wipe only after deleteMessages reports success; otherwise the user
    // gets the usage lines and nothing is announced.
    if (!deleteMessages(s, path, call.args)) {
        sendTo(s, usageLines("wipe"), slot);
        return;
    }
    const std::string name = s.users[slot].name;
    writeRoomExcept(s, room, name + " wipes some messages from the board\r\n", name);
    sendTo(s, "Done!\r\n", slot);
}

// Lists the active jobs with their queue index, which is the number kjob takes. The columns of 12,
// 2, 12 and 33 with three separators of 3 add up to the 68 of the rule.
void cmdMailsys(Server& s, int slot, const CommandCall&) {
    const std::string rule = std::string(68, '-') + "\r\n";
    std::string text = rule + "~FROwner~RS        | ~FRQ#~RS | ~FRTo~RS           | "
                              "~FREmail~RS                              \r\n";
    int listed = 0;
    for (std::size_t job = 0; job < mailQueue(s).size(); ++job) {
        const MailJob& entry = mailQueue(s)[job];
        // Idle entries are skipped but keep their index, so the numbers shown may have gaps.
        if (!entry.active) continue;
        // The colour follows the rows listed and not the job index, so the stripes alternate even
        // across gaps.
        const std::string colour = listed % 2 == 0 ? "~FT" : "~RS";
        text += colour + fit(entry.owner, 12) + "~RS | " + colour + fit(std::to_string(job), 2) +
                "~RS | " + colour + fit(entry.toName, 12) + "~RS | " + colour +
                fit(entry.toAddress, 33) + "\r\n";
        // Rows go out in pairs, the first pair together with the heading. Three active jobs give
        // two sends: heading and two rows, then the third row with the closing rule.
        if (++listed % 2 == 0) {
            sendTo(s, text, slot);
            text.clear();
        }
    }
    // The heading built above has not been sent at this point, so an empty queue shows only this
    // one line.
    if (listed == 0) {
        sendTo(s, "~RSThe mail queue is empty\r\n", slot);
        return;
    }
    sendTo(s, text + "~RS" + rule, slot);
}

void cmdKjob(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendTo(s, "Usage: kjob <email queue number>\r\n", slot);
        return;
    }
    // A word that is no number names no job (rather than job 0).
    const double number = isNumber(call.args) ? std::floor(leadingNumber(call.args)) : -1;
    // Checked while still a double: an input such as 1e300 would not fit the int it is cast to
    // below, and the number then indexes the queue directly.
    if (number < 0 || number > 7) {
        sendTo(s, "Invalid job number\r\n", slot);
        return;
    }
    const int job = static_cast<int>(number);
    if (!mailQueue(s)[job].active) {
        sendTo(s, "Job not active\r\n", slot);
        return;
    }
    freeMailJob(s, job);
    sendTo(s, "Mail job " + std::to_string(job) + " killed\r\n", slot);
}

} // namespace

constexpr CommandRow mailCommands[] = {
    {"smail", 1, cmdSmail},     {"rmail", 1, cmdRmail}, {"dmail", 2, cmdDmail},
    {"read", 1, cmdRead},       {"write", 2, cmdWrite}, {"wipe", 4, cmdWipe},
    {"mailsys", 4, cmdMailsys}, {"kjob", 4, cmdKjob},
};

// Declares the two size settings at once, but leaves adding the commands to a startup step. It
// also connects the mail sender's give-up notice and the handlers for the editor's two stages.
void registerMail(Server& s) {
    declareSettings(
        s,
        {
            {.key = "mailbox_max", .value = &settingOf<MailSettings, &MailSettings::mailbox_max>},
            {.key = "board_max", .value = &settingOf<MailSettings, &MailSettings::board_max>},
        });
    addStartupStep(s, startCommands, "mail commands", [](Server& s) {
        addCommands(s, mailCommands);
        return true;
    });
    mailSender(s).giveUpNotice = tellForwardGivenUp;
    // Empty lines are passed on here, where they repeat the prompt; the menu stage below drops
    // them.
    s.hooks.stageLine[stageEditor] = editorLine;
    s.hooks.stageLine[stageEditorMenu] = [](Server& s, int slot) {
        if (!s.users[slot].input.empty()) editorMenuLine(s, slot);
    };
}
