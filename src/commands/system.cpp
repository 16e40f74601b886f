// Sites, histories, account housekeeping, the logbook, shutdown and reboot.
#include <string>

#include "accounts/userfile.h"
#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/shutdown.h"
#include "core/text.h"

namespace {

// Loads an absent account into the scratch slot, fresh, so that nothing a
// previous borrower left there leaks into it. False when there is no file.
bool loadScratch(Server& s, const std::string& name, bool checkExists = true) {
    s.users[0] = UserSlot{};
    s.users[0].name = name;
    // The samesite scan passes false for checkExists, since the names it loads come from a
    // directory listing it has just made.
    return loadUser(s, 0, checkExists);
}

std::string systemRow(const char* leftLabel, std::string leftValue, const char* rightLabel,
                      const std::string& rightValue) {
    leftValue = leftValue.substr(0, 24);
    leftValue.resize(24, ' ');
    return std::string(leftLabel) + leftValue + rightLabel + rightValue + "\r\n";
}

} // namespace

// Works without a socket layer: the address then reads "Error", host name and version stay blank
// and both ports show 0. An unset linkCapacity hook likewise gives 0 netlinks. It stands outside
// the unnamed namespaces, so other source files can link to it.
void cmdSystem(Server& s, int slot, const CommandCall&) {
    SocketLayer* sockets = s.platform.sockets;
    const std::string rule = "~FR+~FG" + std::string(71, '-') + "~FR+~RS\r\n";
    std::string address = sockets ? sockets->localAddress() : "";
    // Covers both a missing socket layer and one that returned no address.
    if (address.empty()) address = "Error";
    const int maxLinks = s.hooks.events.linkCapacity ? s.hooks.events.linkCapacity(s) : 0;
    std::string text = rule + "~FBFenmarrow ~FWSystem Information\r\n" + rule;
    text += systemRow("   IP Address:   ", address, " Max Netlinks: ", std::to_string(maxLinks));
    text += systemRow("   Hostname:     ", sockets ? sockets->localHostName() : "",
                      " Max Users: ", std::to_string(s.config.maxUsers));
    text += systemRow("   Winsock Ver:  ", sockets ? sockets->version() : "",
                      " Current Users: ", std::to_string(countLoggedOn(s)));
    text += systemRow(
        "   Local Port:   ", std::to_string(sockets ? sockets->listenerPort(telnetListener) : 0),
        " Netlink Port: ", std::to_string(sockets ? sockets->listenerPort(netlinkListener) : 0));
    sendTo(s, text, slot);
}

namespace {

// Prefers the live slot to the stored account. A 0 from findUser means the user is not logged on,
// and only then is the account file read into scratch slot 0.
void cmdSite(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) <= 0) return sendLine(s, slot, "Usage: site <user>");
    const std::string name = call.words[1];
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    if (const int target = findUser(s, name))
        return sendLine(s, slot,
                        s.users[target].name + " is logged in from " + s.users[target].lastsite +
                            encryptionMark(s, target));
    if (!loadScratch(s, name)) return sendLine(s, slot, "There is no such beast");
    sendLine(s, slot, s.users[0].name + " was last logged in from " + s.users[0].lastsite);
}

// Lowers both sides first, so letter case in host names or in a typed pattern makes no difference.
bool siteMatches(const std::string& pattern, const std::string& site) {
    return wildcardMatch(toLower(pattern), toLower(site));
}

// Settles on one pattern, then lists matches in two passes: stored accounts if "all" was given,
// then the live slots. In "user" mode the pattern is that user's last site, in "site" mode it is
// the text as typed.
void cmdSamesite(Server& s, int slot, const CommandCall& call) {
    const std::string mode = toLower(call.words[1]);
    // The count covers the arguments alone, while words also holds the command at index 0. For
    // "samesite site *.net" the count is 2, with the mode in words[1] and the value in words[2].
    if ((mode != "user" && mode != "site") || wordCount(call.args) < 2)
        return sendLine(s, slot, "Usage: samesite user/site <user>/<site> [all]");
    const std::string value = call.words[2];
    std::string pattern = value;
    std::string text = ruleLine();
    if (mode == "user") {
        if (!userExists(s, value)) return sendLine(s, slot, "There is no such beast");
        if (const int target = findUser(s, value)) {
            pattern = s.users[target].lastsite;
        } else {
            if (!loadScratch(s, value)) return sendLine(s, slot, "There is no such beast");
            // Copied out of slot 0, because the "all" scan below reuses that slot for each account
            // it loads.
            pattern = s.users[0].lastsite;
        }
        text += "Users with the same site as " + properCase(value) + " ~FT[" + pattern + "]\r\n";
    } else {
        // Colours the wildcards for display only; the pattern itself is left unchanged for
        // matching. The codes put in around "*" contain no "?", so the second replacement cannot
        // disturb the first.
        text += "Users with the site of " +
                replaceAll(replaceAll(pattern, "*", "~FY*~RS"), "?", "~FR?~RS") + "\r\n";
    }
    if (toLower(call.words[3]) == "all") {
        settleStores(s);
        for (const std::string& file : listFiles(dataPath(s, "Users"), ".D")) {
            // Drops the two characters of ".D", so "bob.D" becomes "bob".
            const std::string name = file.substr(0, file.size() - 2);
            // Only files named as the account routines name them are accounts.
            if (name.empty() || hasNonLetters(name) || toLower(name) + ".D" != file ||
                isOnline(s, name))
                continue;
            loadScratch(s, name, false);
            if (siteMatches(pattern, s.users[0].lastsite))
                text += "     " + properCase(name) + " " + s.users[0].desc + "\r\n";
        }
    }
    // Logged-on users are matched from their live slots. The file scan skipped them through
    // isOnline, so "all" does not list them a second time. Counting from 1 leaves out the scratch
    // slot, which may still hold the last account loaded.
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        if (u.inUse && siteMatches(pattern, u.lastsite))
            text += "     " + properCase(u.name) + " " + u.desc + "\r\n";
    }
    text += ruleLine();
    sendTo(s, text, slot);
}

void cmdAddhist(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) < 2) return sendLine(s, slot, "Usage: addhist <username> <comment>");
    const std::string name = call.words[1];
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const std::string actor = s.users[slot].name;
    if (equalsNoCase(name, actor)) return sendLine(s, slot, "You cannot add to your own history");
    // Only the text after the user name is stored: for the arguments "bob was rude" the entry ends
    // in "was rude".
    appendHistory(s, name, "~FB" + actor + " adds: ~RS" + afterFirstWord(call.args));
    sendLine(s, slot, "You add a comment to " + properCase(name) + "'s history file");
}

void cmdHistory(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) return sendLine(s, slot, "Usage: history <user>");
    const std::string name = call.words[1];
    // The name is screened before it is used to build a file path. There is no userExists check in
    // this command, so it goes by the history file rather than by the account.
    if (hasBadPasswordChars(name)) return sendLine(s, slot, "There is no such beast");
    const std::string path = userFilePath(s, name, ".His");
    // An empty path and a failed read both end as nullopt, and so give the same reply.
    auto text = path.empty() ? std::nullopt : readStored(s, path);
    auto lines = text ? std::optional(splitLines(*text)) : std::nullopt;
    if (!lines) return sendLine(s, slot, "Could not find a history file for " + properCase(name));
    // The underline matches the title: "The History of " is 15 characters, so "Bob" gets 18 equals
    // signs. The colour code is not counted.
    sendTo(s,
           "\r\n~FYThe History of " + properCase(name) + "\r\n" +
               std::string(name.size() + 15, '=') + "\r\n",
           slot);
    // Sends the history in batches of five lines. Twelve lines go out as 5, 5 and 2, the last with
    // a blank line after it; with exactly ten, nothing is pending at the end and two line breaks
    // are sent instead.
    std::string pending;
    int count = 0;
    for (const std::string& line : *lines) {
        pending += line + "\r\n";
        if (++count == 5) {
            sendTo(s, pending, slot);
            pending.clear();
            count = 0;
        }
    }
    sendTo(s, pending.empty() ? "\r\n\r\n" : pending + "\r\n", slot);
}

// Flips the flag rather than setting it, so running the command twice restores the first state. It
// works on the live slot of a logged-on user and on scratch slot 0 for anyone else.
void cmdExpire(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) return sendLine(s, slot, "Usage: expire <user>");
    const std::string actor = s.users[slot].name;
    // A name without an account must not become one.
    if (!userExists(s, call.args)) return sendLine(s, slot, "There is no such beast");
    const int target = findUser(s, call.args);
    if (target == 0 && !loadScratch(s, properCase(call.args)))
        return sendLine(s, slot, "There is no such beast");
    UserSlot& u = s.users[target];
    u.expires = !u.expires;
    // The new value and the name are copied, so the reply and the history entry no longer depend
    // on the slot.
    const bool expires = u.expires;
    const std::string name = u.name;
    // Only the scratch copy is saved here, as it would otherwise be lost when slot 0 is next
    // reused. A logged-on user's change stays in the live slot.
    if (target == 0) saveUser(s, u);
    sendLine(s, slot,
             "You have set it so that " + name +
                 (expires ? " ~OL~FMWILL~RS expire with purge"
                          : " ~OL~FMWILL NOT~RS expire with purge"));
    appendHistory(s, name,
                  actor + (expires ? " ~OL~FMENABLES~RS expiration with purge"
                                   : " ~OL~FMDISABLES~RS expiration with purge"));
}

void cmdPurge(Server& s, int slot, const CommandCall&) {
    sendTo(s, "\r\n~OL~LI~FRPurging userfiles...\r\n", slot);
    const auto [deleted, kept] = purgeUsers(s);
    sendTo(s,
           "~OL~UL~FGPurge Completed\r\n" + std::to_string(deleted) +
               " users were expunged\r\nThere are now " + std::to_string(kept) +
               " user accounts\r\n\r\n",
           slot);
}

// Reads the logbook as a ring of 200 entries starting at logbookPos. With a position of 150 it
// goes through 150 to 199 and then 0 to 149. Blank entries, such as those clearLog leaves, are
// skipped.
void cmdSyslog(Server& s, int slot, const CommandCall&) {
    std::string text;
    bool sent = false;
    for (int k = 0; k < 200; ++k) {
        const std::string& line = s.logbook[(s.logbookPos + k) % 200];
        if (line.empty()) continue;
        text += line + "\r\n";
        // The size is tested after a line is added, so a batch can run past 725 characters by part
        // of its last line.
        if (text.size() > 725) {
            sendTo(s, text, slot);
            text.clear();
            sent = true;
        }
    }
    // The sent flag tells an empty logbook from one whose last batch has just gone out. Each line
    // kept adds at least three characters, one of text and two of line break, so a size below 3
    // means nothing was collected.
    if (!sent && text.size() < 3) return sendLine(s, slot, "The system logbook is empty.");
    if (!text.empty()) sendTo(s, text, slot);
}

// shutdown and reboot: mode 3 or 4, as shutdownMode holds them.
void countdownCommand(Server& s, int slot, const CommandCall& call, int mode) {
    const bool reboot = mode == 4;
    const std::string word = call.words[1];
    const bool cancel = toLower(word) == "cancel";
    const std::string actor = s.users[slot].name;
    if (s.users[slot].remote)
        return sendLine(s, slot, "This command is unavailable to remote users");
    // While a countdown is on, the only thing accepted is "cancel" from the matching command.
    // "reboot cancel" during a shutdown is answered with the notice that a shutdown is under way.
    if (s.shutdownMode == 3 || s.shutdownMode == 4) {
        const bool running = s.shutdownMode == mode;
        if (!running || !cancel)
            return sendLine(s, slot,
                            s.shutdownMode == 3 ? "A shutdown is already in affect"
                                                : "A reboot is already in affect");
        cancelCountdown(s);
        if (reboot) {
            logEvent(s, "~FB" + actor + "~RS has canceled the reboot");
            writeRoom(s, "", "~FGReboot has been canceled\r\n");
        } else {
            writeRoom(s, "", "~FGShutdown has been canceled\r\n");
            logEvent(s, "~FB" + actor + "~RS has canceled the shutdown");
        }
        return;
    }
    if (cancel)
        return sendLine(s, slot,
                        reboot ? "A reboot is not in affect" : "A shutdown is not in affect");
    if (hasNonDigits(word))
        return sendLine(s, slot,
                        reboot ? "Usage: reboot [countdown]|cancel"
                               : "Usage: shutdown [countdown]|cancel");
    // At most four digits get through, so the largest countdown is 9999 and stoi cannot overflow.
    // The digit check has to come earlier, because stoi throws on text that does not start with a
    // number; an empty word is handled apart for the same reason.
    if (word.size() >= 5) return sendLine(s, slot, "Countdown too big");
    const int seconds = word.empty() ? 0 : std::stoi(word);
    if (seconds > 0) {
        // One more than the number typed: "reboot 10" stores 11. Both "reboot 0" and plain
        // "reboot" store 0.
        s.shutdownCountdown = seconds + 1;
    } else {
        s.shutdownCountdown = 0;
        logEvent(s, "~FB" + actor +
                        (reboot ? "~RS has initiated a reboot" : "~RS has initiated a shutdown"));
    }
    // Nothing is started here and shutdownMode is not touched; the slot only moves to the confirm
    // stage. The confirm codes, 1 for shutdown and 2 for reboot, are not the mode numbers 3 and 4.
    s.users[slot].stage = stageConfirm;
    s.users[slot].confirm = reboot ? 2 : 1;
    sendPrompt(s,
               reboot ? "~BR~FWAre you sure you want to reboot the talker?~RS"
                      : "~BR~FWAre you sure you want to shut down the talker?~RS",
               slot);
}

// Handlers in the command table share one signature with no room for a mode, so shutdown and
// reboot each need a thin wrapper.
void cmdShutdown(Server& s, int slot, const CommandCall& call) {
    countdownCommand(s, slot, call, 3);
}
void cmdReboot(Server& s, int slot, const CommandCall& call) {
    countdownCommand(s, slot, call, 4);
}

} // namespace

// The handlers in the unnamed namespace are reached through this table, so a new command here
// needs a row as well as a function.
constexpr CommandRow systemCommands[] = {
    {"system", 3, cmdSystem},     {"system", 2, cmdSystem},   {"site", 3, cmdSite},
    {"samesite", 3, cmdSamesite}, {"addhist", 3, cmdAddhist}, {"history", 4, cmdHistory},
    {"expire", 5, cmdExpire},     {"purge", 5, cmdPurge},     {"syslog", 3, cmdSyslog},
    {"shutdown", 5, cmdShutdown}, {"reboot", 5, cmdReboot},
};

void registerSystemCommands(Server& s) {
    addCommands(s, systemCommands);
}
