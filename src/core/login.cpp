#include "core/login.h"

#include <algorithm>

#include "accounts/userfile.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/gmcp.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/shutdown.h"
#include "core/telnetoptions.h"
#include "core/text.h"

namespace {

// The client stops echoing while we say we echo (WILL ECHO), which hides the
// password; negotiated, so that a client's answer is never taken for a request.
void echoOff(Server& s, int slot) {
    telnetAsk(s, slot, telnet::echo, true);
}

void echoOn(Server& s, int slot) {
    telnetAsk(s, slot, telnet::echo, false);
}

const std::string belled(1, bell);

// While other logons are being checked, more announcements are on their way:
// this one is held to share their sends (everyone is written each of them, so
// in a wave of logons the sends, not the hashes, would take the machine). The
// last logon of the wave lets them all go.
void announceEntering(Server& s, const UserSlot& u, bool toThemselves) {
    SocketLayer* const sockets = s.platform.sockets;
    const bool more = s.hashesPending > 0 || !s.hashTurns.empty();
    if (sockets && more) sockets->holdWrites(true);
    const std::string line = "~OL~FTEntering:~RS " + u.name + " " + u.desc + belled + "\r\n";
    if (toThemselves)
        writeRoom(s, "", line);
    else
        writeRoomExcept(s, "", line, u.name);
    if (!sockets) return;
    if (more)
        sockets->holdWrites(false);
    else
        sockets->releaseHeld();
}

void backToName(Server& s, int slot) {
    s.users[slot].stage = stageName;
    s.users[slot].input.clear();
}

// The console's row shows the name from now on; a login still running
// elsewhere under that name is taken over.
void nameTheConnectionAndTakeOver(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    if (u.listIndex >= 0 && u.listIndex < static_cast<int>(s.connectionsList.size()))
        s.connectionsList[u.listIndex] = u.name + encryptionMark(s, slot);
    if (s.platform.console) s.platform.console->connections(s.connectionsList);
    UserSlot taken = takeOverLogin(s, s.users[slot]);
    s.users[slot] = std::move(taken);
}

// The operator learns which client a user came with, when the client said.
std::string usingClient(const Server& s, int slot) {
    const std::string client = clientOf(s, slot);
    return client.empty() ? "" : "~RS using " + client;
}

void announceLogon(Server& s, int slot) {
    if (!s.users[slot].inUse || s.users[slot].dead) return;
    gmcpLogon(s, slot);
    notify(s, s.hooks.logon, slot);
}

// The greeting can find the connection gone; its slot is left to be closed.
bool greetLogon(Server& s, int slot) {
    sendTo(s, "~BB~FK~LILogon success!~RS\r\n\r\n\r\n", slot);
    return s.users[slot].inUse && !s.users[slot].dead;
}

void logonExisting(Server& s, int slot) {
    if (!greetLogon(s, slot)) return;
    loadUser(s, slot, false);
    UserSlot& u = s.users[slot];
    announceEntering(s, u, false);
    completeLogon(s, slot);
    s.users[slot].listening = true;
    echoOn(s, slot);
    nameTheConnectionAndTakeOver(s, slot);
    runCommand(s, "cls", slot, "");
    runCommand(s, "look", slot, "");
    logEvent(s, "~FB" + s.users[slot].name + "~RS logged on from ~FG" + s.users[slot].lastsite +
                    encryptionMark(s, slot) + usingClient(s, slot));
    if (s.users[slot].unread) sendTo(s, "~LI~OL~FTYOU HAVE UNREAD MAIL\r\n", slot);
    s.users[slot].input.clear();
    s.users[slot].lastLine.clear();
    announceLogon(s, slot);
}

void logonNew(Server& s, int slot) {
    if (!greetLogon(s, slot)) return;
    UserSlot& u = s.users[slot];
    announceEntering(s, u, true);
    loadUser(s, slot, false);
    echoOn(s, slot);
    nameTheConnectionAndTakeOver(s, slot);
    s.users[slot].rank = 1;
    completeLogon(s, slot);
    runCommand(s, "cls", slot, "");
    runCommand(s, "look", slot, "");
    s.users[slot].input.clear();
    s.users[slot].lastLine.clear();
    logEvent(s, "New user, ~FB" + s.users[slot].name + "~RS, logged on from ~FG" +
                    s.users[slot].lastsite + encryptionMark(s, slot) + usingClient(s, slot));
    announceLogon(s, slot);
}

void createAndLogOn(Server& s, int slot) {
    // Stored with the new user's level at once: the connection's login level
    // must never reach the file.
    s.users[slot].rank = 1;
    // The welcome waits until the account is on disk; lines typed meanwhile
    // wait as during a hash.
    s.users[slot].hashing = true;
    const std::uint64_t serial = s.users[slot].serial;
    Server* server = &s;
    createUser(s, s.users[slot], [server, slot, serial](bool saved) {
        if (!sameConnection(*server, slot, serial)) return;
        server->users[slot].hashing = false;
        if (!saved) sendTo(*server, std::string(notSavedText) + "\r\n", slot);
        logonNew(*server, slot);
        releaseHeldLines(*server, slot, serial);
        closeDeadConnections(*server);
    });
}

void nameStage(Server& s, int slot) {
    std::string line = toLower(s.users[slot].input);
    if (line == "who") {
        runCommand(s, "who", slot, "");
        line.clear();
    }
    if (line == "quit") {
        sendTo(s, "Abandoning login\r\n", slot);
        s.users[slot].input.clear();
        dropConnection(s, slot, LeaveReason::quit);
        return;
    }
    if (!line.empty() && isListed(s, line, 0)) {
        sendTo(s, "This account has been frozen\r\n", slot);
        line.clear();
    }
    if (isValidName(s, line)) {
        UserSlot& u = s.users[slot];
        u.name.clear();
        if (userExists(s, line)) {
            u.password = readPassword(s, line);
            u.newUser = false;
        } else {
            sendTo(s, "New user...\r\n", slot);
            if (!s.users[slot].inUse || s.users[slot].dead) return;
            s.users[slot].newUser = true;
        }
        UserSlot& v = s.users[slot];
        v.name = properCase(line);
        v.stage = stagePassword;
        echoOff(s, slot);
        sendPrompt(s, "Enter your password: ", slot);
        s.users[slot].input.clear();
        return;
    }
    sendPrompt(s, "Enter your name: ", slot);
    s.users[slot].input.clear();
}

// Failed logons of an address within this many seconds slow its answers down.
constexpr double failureWindow = 600;
constexpr std::size_t failuresBeforeDelay = 10;
constexpr int failureDelayMs = 2000;
constexpr int failuresPerConnection = 3;
// Addresses whose failures are remembered; past it, stale ones are swept out.
constexpr std::size_t failureAddressLimit = 4096;

std::string peerAddressOf(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    return s.platform.sockets && u.conn >= 0 ? s.platform.sockets->peerAddress(u.conn) : u.lastsite;
}

void forgetOldFailures(std::deque<double>& times, double t) {
    while (!times.empty() && (t - times.front() >= failureWindow || times.front() > t))
        times.pop_front();
}

bool failingAddress(Server& s, const std::string& address) {
    auto it = s.logonFailures.find(address);
    if (it == s.logonFailures.end()) return false;
    forgetOldFailures(it->second, now(s));
    return it->second.size() >= failuresBeforeDelay;
}

void noteFailure(Server& s, const std::string& address) {
    const double t = now(s);
    if (s.logonFailures.size() >= failureAddressLimit && !s.logonFailures.count(address)) {
        for (auto it = s.logonFailures.begin(); it != s.logonFailures.end();) {
            forgetOldFailures(it->second, t);
            it = it->second.empty() ? s.logonFailures.erase(it) : std::next(it);
        }
        if (s.logonFailures.size() >= failureAddressLimit) return;
    }
    std::deque<double>& times = s.logonFailures[address];
    times.push_back(t);
    if (times.size() > failuresBeforeDelay) times.pop_front();
}

// Addresses share the places of the hash queue: one holds at most its share
// (the places over the addresses hashing, at least one), so that many guessing
// connections cannot keep a real logon waiting.
bool overShare(const Server& s, const std::string& address) {
    const auto it = s.hashesOfAddress.find(address);
    const int held = it == s.hashesOfAddress.end() ? 0 : it->second;
    const int addresses = static_cast<int>(s.hashesOfAddress.size()) + (held == 0 ? 1 : 0);
    return held >= std::max(1, hashQueueLimit(s) / addresses);
}

void hashOfAddressDone(Server& s, const std::string& address) {
    auto it = s.hashesOfAddress.find(address);
    if (it != s.hashesOfAddress.end() && --it->second <= 0) s.hashesOfAddress.erase(it);
}

// Waiting hashes start an address at a time, in turn.
void startWaitingHashes(Server& s) {
    while (s.hashesPending < hashQueueLimit(s) && !s.hashTurns.empty()) {
        std::string address = std::move(s.hashTurns.front());
        s.hashTurns.pop_front();
        auto it = s.hashesWaiting.find(address);
        if (it == s.hashesWaiting.end()) continue;
        std::function<void()> start = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty())
            s.hashesWaiting.erase(it);
        else
            s.hashTurns.push_back(address);
        start();
    }
}

// Hashing runs off the event loop; the dialogue goes on when it answers, if
// the slot still serves the same connection. The queue of hashes is bounded:
// false when the address holds its share of it and nothing was started. A
// slowed answer waits before the dialogue goes on, lines typed meanwhile held
// as during the hash.
template <typename Then>
bool cryptThen(Server& s, int slot, const std::string& typed, const std::string& setting, Then then,
               bool slowed = false) {
    const std::string address = peerAddressOf(s, slot);
    if (overShare(s, address)) return false;
    ++s.hashesOfAddress[address];
    UserSlot& u = s.users[slot];
    u.hashing = true;
    const std::uint64_t serial = u.serial;
    Server* server = &s;
    auto goOn = [server, slot, serial, then](const std::string& r) {
        if (!sameConnection(*server, slot, serial)) return;
        server->users[slot].hashing = false;
        then(*server, slot, r);
        releaseHeldLines(*server, slot, serial);
        closeDeadConnections(*server);
    };
    auto start = [server, slot, serial, address, typed, setting, slowed, goOn] {
        // A connection gone while it waited needs no hash.
        if (!sameConnection(*server, slot, serial)) {
            hashOfAddressDone(*server, address);
            return;
        }
        ++server->hashesPending;
        server->platform.hasher->cryptAsync(
            typed, setting, [server, address, slowed, goOn](std::string r) {
                --server->hashesPending;
                hashOfAddressDone(*server, address);
                startWaitingHashes(*server);
                if (slowed && server->platform.loop)
                    server->platform.loop->runAfter(failureDelayMs, [goOn, r] { goOn(r); });
                else
                    goOn(r);
            });
    };
    if (s.hashesPending < hashQueueLimit(s) && s.hashTurns.empty()) {
        start();
        return true;
    }
    auto& waiting = s.hashesWaiting[address];
    if (waiting.empty()) s.hashTurns.push_back(address);
    waiting.push_back(std::move(start));
    return true;
}

void tellBusy(Server& s, int slot, const char* prompt) {
    sendPrompt(s, std::string("Too many logons at once... Try again in a moment\r\n") + prompt,
               slot);
}

// A wrong password: logged with the peer's address for the operator's tools;
// the third on one connection ends it.
void wrongPassword(Server& s, int slot) {
    const std::string address = peerAddressOf(s, slot);
    noteFailure(s, address);
    logEvent(s, "~FRFailed logon for " + s.users[slot].name + " from " + address);
    echoOn(s, slot);
    if (++s.users[slot].failedLogons >= failuresPerConnection) {
        sendTo(s, "Incorrect Password\r\n", slot);
        dropConnection(s, slot, LeaveReason::wrongPasswords);
        return;
    }
    sendPrompt(s, "Incorrect Password\r\nEnter your name: ", slot);
    backToName(s, slot);
}

// The client echoed nothing of the hidden password, not even its Enter, so
// the answer starts on a line of its own.
void endHiddenLine(Server& s, int slot) {
    sendRaw(s, slot, "\r\n");
}

void passwordStage(Server& s, int slot) {
    const std::string line = s.users[slot].input;
    s.users[slot].input.clear();
    endHiddenLine(s, slot);
    if (line.size() < 3) {
        echoOn(s, slot);
        sendPrompt(s, "Must enter a valid password\r\nEnter your name: ", slot);
        backToName(s, slot);
        return;
    }
    if (hasBadPasswordChars(line)) {
        sendTo(s, "Must enter a valid password... Numbers and letters only\r\n", slot);
        echoOn(s, slot);
        sendPrompt(s, "Enter your name: ", slot);
        backToName(s, slot);
        return;
    }
    if (s.users[slot].newUser) {
        const bool started =
            cryptThen(s, slot, line, "", [](Server& s, int slot, const std::string& crypted) {
                s.users[slot].password = crypted;
                s.users[slot].stage = stageRetype;
                echoOff(s, slot);
                runCommand(s, "rules", slot, "");
                sendPrompt(s, "Please retype your password: ", slot);
                s.users[slot].input.clear();
            });
        if (!started) tellBusy(s, slot, "Enter your password: ");
        return;
    }
    const bool started = cryptThen(
        s, slot, line, s.users[slot].password,
        [](Server& s, int slot, const std::string& crypted) {
            if (crypted.empty() || crypted != s.users[slot].password) {
                wrongPassword(s, slot);
                return;
            }
            Server* server = &s;
            onceHostNameKnown(s, slot, [server, slot] { logonExisting(*server, slot); });
        },
        failingAddress(s, peerAddressOf(s, slot)));
    if (!started) tellBusy(s, slot, "Enter your password: ");
}

void retypeStage(Server& s, int slot) {
    const std::string line = s.users[slot].input;
    s.users[slot].input.clear();
    endHiddenLine(s, slot);
    const bool started = cryptThen(
        s, slot, line, s.users[slot].password, [](Server& s, int slot, const std::string& crypted) {
            if (crypted.empty() || crypted != s.users[slot].password) {
                sendPrompt(s, "Passwords do not match\r\nEnter your name: ", slot);
                echoOn(s, slot);
                backToName(s, slot);
                return;
            }
            Server* server = &s;
            onceHostNameKnown(s, slot, [server, slot] { createAndLogOn(*server, slot); });
        });
    if (!started) tellBusy(s, slot, "Please retype your password: ");
}

void suicideConfirmed(Server& s, int slot) {
    const std::string name = s.users[slot].name;
    sendLine(s, slot, "So long\r\nHave a nice life" + belled);
    disconnect(s, slot, LeaveReason::suicide);
    deleteUser(s, name, true);
    logEvent(s, "~FR" + name + " commits suicide");
    writeRoom(s, "", "~LI~OL~FY" + name + " commits suicide\r\n");
}

// A shutdown (question 1) or reboot (2) asked of the user; a countdown
// someone else confirmed meanwhile keeps its kind when he says no.
void answerCloseDown(Server& s, int slot, int question, bool yes) {
    if (!yes) {
        if (s.shutdownMode != 3 && s.shutdownMode != 4) s.shutdownMode = 0;
        return;
    }
    s.shutdownMode = question == 1 ? 3 : 4;
    writeRoom(s, "",
              "~BR~FW*" + s.users[slot].name +
                  (question == 1 ? " has initiated a shutdown*" : " has initiated a reboot*") +
                  "\r\n");
    startCountdown(s);
}

void answerSuicide(Server& s, int slot, bool yes) {
    if (!yes) {
        sendTo(s, "\r\nGood choice\r\n", slot);
        return;
    }
    suicideConfirmed(s, slot);
}

// The answer to a yes/no question; the user is back at the prompt either way.
void confirmStage(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    const std::string answer = toUpper(u.input);
    const bool yes = answer == "Y" || answer == "YES";
    const int question = u.confirm;
    u.stage = stageLoggedOn;
    u.confirm = 0;
    if (question == 1 || question == 2)
        answerCloseDown(s, slot, question, yes);
    else if (question == 3)
        answerSuicide(s, slot, yes);
}

} // namespace

void completeLogon(Server& s, int slot) {
    s.users[slot].stage = stageLoggedOn;
    markLogon(s, s.users[slot]);
    s.users[slot].lastsite = peerSite(s, slot);
}

void loginLine(Server& s, int slot) {
    switch (s.users[slot].stage) {
    case stageName:
        nameStage(s, slot);
        break;
    case stagePassword:
        passwordStage(s, slot);
        break;
    case stageRetype:
        retypeStage(s, slot);
        break;
    case stageConfirm:
        confirmStage(s, slot);
        break;
    default:
        break;
    }
}
