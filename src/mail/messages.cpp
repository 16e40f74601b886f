#include "mail/messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/messagefiles.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/times.h"
#include "smtp/mailqueue.h"
#include "smtp/mailspool.h"

namespace {

// "From: Anna [ Friday 18 June 1999 at 18:16 ]"
std::string headerLine(const Server& s, const std::string& writer) {
    const LocalTime t = breakDown(now(s));
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", t.hour, t.minute);
    return "From: " + properCase(writer) + " [ " + weekdayNames[t.weekday] + " " +
           std::to_string(t.day) + " " + monthNames[t.month - 1] + " " + std::to_string(t.year) +
           " at " + clock + " ]";
}

bool endsWithEmptyLine(const std::string& text) {
    return text.ends_with("\n\n") || text.ends_with("\n\r\n");
}

// The cap of the file's kind: a room's board or a mailbox.
int capOf(const Server& s, const std::string& path) {
    const MailSettings& caps = settingsOf<MailSettings>(s);
    return std::max(path.ends_with(".B") ? caps.board_max : caps.mailbox_max, 1);
}

std::string forwardRefusal(int result) {
    switch (result) {
    // The address found invalid is the recipient's own, which is not the
    // writer's to see.
    case -3:
        return "Invalid email address: (not shown)";
    case -2:
        return "Mail system too busy... Try again later";
    case -1:
        return "There was an error loading your user";
    default:
        return "There was an error preparing the validation";
    }
}

// Queues the forward copy for the recipient loaded in slot 0.
void forwardCopy(Server& s, int writerSlot, const std::string& writer, const std::string& body) {
    const std::string recipient = s.users[0].name;
    const int job = reserveMailJob(s, recipient);
    if (job < 0 || job >= static_cast<int>(mailQueue(s).size())) {
        sendTo(s, forwardRefusal(job) + "\r\n", writerSlot);
        sendTo(s, "Your mail has been stored but not forwarded\r\n", writerSlot);
        return;
    }
    MailJob& entry = mailQueue(s)[job];
    entry.active = true;
    entry.toName = recipient;
    entry.fromAddress = s.config.email_address;
    entry.owner = writer;
    entry.created = now(s);
    entry.body = stripColours(body);
    spoolMailJob(s, job);
}

// A message number read from a word: its leading number, rounded down.
double numberOf(const std::string& word) {
    return std::floor(leadingNumber(word));
}

} // namespace

std::string mailboxPath(const Server& s, const std::string& name) {
    return userFilePath(s, name, ".M");
}

std::string boardPath(const Server& s, const std::string& room) {
    return dataPath(s, "Rooms/" + room + ".B");
}

std::string fullMailboxText(const std::string& name) {
    return properCase(name) + "'s mailbox is full.\r\n";
}

bool messageFileFull(const Server& s, const std::string& path) {
    return countMessages(s, path) >= capOf(s, path);
}

bool appendMessage(Server& s, const std::string& path, const std::string& writer,
                   const std::array<std::string, 16>& lines) {
    if (messageFileFull(s, path)) return false;
    auto old = readStored(s, path);
    if (!old && storedExists(s, path)) {
        logEvent(s, "~FRCould not read " + path);
        return false;
    }
    std::string content = old.value_or(std::string());
    // A hand-edited or cut-off file may lack its last line end or the empty
    // line that closes its last message; the new message must stay a block of
    // its own. A bare CR at the end is half a line end: completing it keeps
    // the CR from making a line of its own.
    if (content.ends_with('\r'))
        content += '\n';
    else if (!content.empty() && content.back() != '\n')
        content += "\r\n";
    if (!content.empty() && !endsWithEmptyLine(content)) content += "\r\n";
    content += headerLine(s, writer) + "\r\n";
    for (int i = 1; i <= 15; ++i)
        if (!lines[i].empty()) content += lines[i] + "\r\n";
    content += "\r\n";
    return storeFile(s, path, std::move(content));
}

void deliverMail(Server& s, int slot) {
    const std::string writer = s.users[slot].name;
    const std::string to = s.users[slot].mailTo;
    const std::array<std::string, 16> lines = s.users[slot].mailLines.copy();
    if (to.find('@') != std::string::npos && s.hooks.events.mailsElsewhere)
        return s.hooks.events.mailsElsewhere(s, slot, to, lines);
    std::string body;
    for (int i = 1; i <= 15; ++i)
        if (!lines[i].empty()) body += lines[i] + "\r\n";

    const std::string path = mailboxPath(s, to);
    s.users[0] = UserSlot{};
    s.users[0].name = to;
    const bool loaded = loadUser(s, 0, true);
    const int online = findUser(s, to);
    // The account may have gone while the mail was written; saving slot 0
    // now would bring it back.
    if (path.empty() || (!loaded && online == 0)) {
        sendTo(s, "There is no such beast\r\n", slot);
        return;
    }
    // Nothing of a mail that cannot be stored may happen: no flag, no forward copy.
    if (messageFileFull(s, path)) {
        sendTo(s, fullMailboxText(to), slot);
        return;
    }
    if (online != 0) {
        // Set first: a dead connection is saved as it is dropped by the send.
        s.users[online].unread = true;
        sendTo(s, "~FT~OL~LIYOU HAVE NEW MAIL!\r\n", online);
    } else {
        s.users[0].unread = true;
        saveUser(s, s.users[0]);
        if (s.users[0].forward_email) forwardCopy(s, slot, writer, body);
    }
    if (!appendMessage(s, path, writer, lines))
        sendTo(s, "Your mail could not be stored\r\n", slot);
}

bool deleteMessages(Server& s, const std::string& path, const std::string& arguments) {
    if (!storedExists(s, path)) return false;
    const auto words = splitWordsOf(toLower(arguments));
    const double n = numberOf(words[1]);
    const double m = numberOf(words[3]);
    const int count = countMessages(s, path);
    if (words[0] == "all") {
        storeRemove(s, path);
        return true;
    }
    if (words[0] == "to") {
        if (n == 0 || n > count) return false;
        if (n >= 1) deleteMessages(s, path, 1, static_cast<int>(n));
        return true;
    }
    if (words[0] == "from") {
        if (n == 0 || m > count || m < n) return false;
        if (m >= 1)
            deleteMessages(s, path, static_cast<int>(std::max(n, 1.0)), static_cast<int>(m));
        return true;
    }
    const double k = numberOf(words[0]);
    if (k < 1 || k > count) return false;
    deleteMessages(s, path, static_cast<int>(k), static_cast<int>(k));
    return true;
}

void tellForwardGivenUp(Server& s, const MailJob& job, bool refused) {
    const bool verification = job.owner == "Verification System";
    const std::string writer = verification ? job.toName : job.owner;
    const std::string path = mailboxPath(s, writer);
    if (path.empty() || !userExists(s, writer)) return;
    std::array<std::string, 16> lines;
    lines[1] = verification
                   ? "Your verification code could not be mailed to you: the mail relay"
                   : "Your mail to " + job.toName + " could not be forwarded by e-mail: the";
    const std::string why =
        refused ? "refused it" : "did not take it after " + std::to_string(job.tries) + " tries";
    lines[2] = verification
                   ? why + ". Try sendver again later."
                   : "mail relay " + why + ". It is still in " + job.toName + "'s mailbox here.";
    if (!appendMessage(s, path, "Mail daemon", lines)) return;
    if (int online = findUser(s, writer)) {
        s.users[online].unread = true;
        sendTo(s, "~FT~OL~LIYOU HAVE NEW MAIL!\r\n", online);
        return;
    }
    s.users[0] = UserSlot{};
    s.users[0].name = writer;
    if (!loadUser(s, 0, true)) return;
    s.users[0].unread = true;
    saveUser(s, s.users[0]);
}
