#include "core/connection.h"

#include <algorithm>
#include <cctype>

#include "accounts/userfile.h"
#include "core/columns.h"
#include "core/files.h"
#include "core/gmcp.h"
#include "core/hooks.h"
#include "core/interpreter.h"
#include "core/login.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/slots.h"
#include "core/telnetoptions.h"
#include "core/text.h"
#include "rooms/roomtable.h"

namespace {

void showConnections(Server& s) {
    if (s.platform.console) s.platform.console->connections(s.connectionsList);
}

std::string linkNameOfSocket(const Server& s, int conn) {
    for (const NetlinkRecord& link : s.netlinks)
        if (link.linkSocket == conn && conn != 0) return link.name;
    return "";
}

// An unknown (empty) host is no site; a blank line in the list must not block
// every connection whose name lookup has not answered yet.
bool siteBanned(const Server& s, const std::string& site) {
    return !site.empty() && isListed(s, site, 1);
}

// A banned site with a letter in it (and no ":", which IPv6 addresses have)
// names hosts, not addresses.
bool bansSitesByName(const Server& s) {
    const auto lines = readLines(dataPath(s, "Misc/BannedSites.S"));
    if (!lines) return false;
    for (const std::string& line : *lines)
        if (line.find(':') == std::string::npos &&
            std::any_of(line.begin(), line.end(),
                        [](unsigned char c) { return std::isalpha(c) != 0; }))
            return true;
    return false;
}

void refuseBlockedSite(Server& s, int slot) {
    sendTo(s, "Your site has been blocked\r\n", slot);
    disconnect(s, slot, LeaveReason::bannedSite);
}

const char* leaveText(LeaveReason why) {
    switch (why) {
    case LeaveReason::quit:
        return "quit";
    case LeaveReason::idleTimeout:
        return "idle timeout";
    case LeaveReason::loginTimeout:
        return "login timeout";
    case LeaveReason::peerClosed:
        return "closed by the peer";
    case LeaveReason::connectionError:
        return "connection error";
    case LeaveReason::writeError:
        return "write error";
    case LeaveReason::removedByStaff:
        return "removed by staff";
    case LeaveReason::flooding:
        return "dropped for flooding";
    case LeaveReason::loggedOnAgain:
        return "logged on again";
    case LeaveReason::wrongPasswords:
        return "wrong passwords";
    case LeaveReason::suicide:
        return "suicide";
    case LeaveReason::bannedSite:
        return "banned site";
    case LeaveReason::tooManyLogons:
        return "too many logons from one address";
    case LeaveReason::linkClosed:
        return "its netlink closed";
    case LeaveReason::wentHome:
        return "went home";
    case LeaveReason::closeDown:
        return "close-down";
    }
    return "";
}

// Connections that have not logged on yet, besides the slot: from one address
// and from all of them.
struct LoggingOn {
    int fromAddress = 0;
    int all = 0;
};

LoggingOn loggingOn(const Server& s, const std::string& address, int slot) {
    LoggingOn count;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        if (i == slot || !u.inUse || u.remote || u.conn < 0 || u.stage > stageRetype) continue;
        ++count.all;
        if (s.platform.sockets->peerAddress(u.conn) == address) ++count.fromAddress;
    }
    return count;
}

// Connections still in the login dialogue may hold half of the slots, so
// that many addresses together cannot keep out the people who log on.
int loginsLimit(const Server& s) {
    return std::max(loginsPerAddressLimit, s.config.maxUsers / 2);
}

// A leaving user's connection closes once his account is on disk, so that
// the goodbye he sees is never followed by a lost save.
struct LeavingSave {
    bool finished = false;
    bool ok = true;
    int conn = -1; // set once the close waits for the save
};

void closeAfterSave(SocketLayer& sockets, int conn, bool saved) {
    if (!saved) sockets.write(conn, std::string(notSavedText) + "\r\n");
    // Closed first so that what is queued still goes out, then forgotten.
    sockets.close(conn);
    sockets.release(conn);
}

} // namespace

bool sameConnection(const Server& s, int slot, std::uint64_t serial) {
    return slot >= 1 && slot <= slotCount(s) && s.users[slot].inUse &&
           s.users[slot].serial == serial;
}

std::string peerSite(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    if (!s.platform.sockets || u.conn < 0) return u.lastsite;
    std::string name = s.platform.sockets->peerHostName(u.conn);
    return name.empty() ? s.platform.sockets->peerAddress(u.conn) : name;
}

void sendToHomeLink(Server& s, int slot, std::string_view block) {
    sendLinkText(s, s.users[slot].homeLink, block);
}

std::string encryptionMark(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    const int conn = u.remote ? u.homeLink : u.conn;
    return s.platform.sockets && conn > 0 && s.platform.sockets->isEncrypted(conn) ? " (TLS)" : "";
}

void acceptConnection(Server& s, int listener) {
    SocketLayer* sockets = s.platform.sockets;
    const int conn = sockets->accept(listener);
    if (conn < 0) return;
    if (adoptConnection(s, conn, false) == 0) {
        if (sockets->isConnected(conn))
            sockets->write(
                conn, "Im sorry but this server is full and cannot receive any more connections");
        sockets->close(conn);
        sockets->release(conn);
    }
}

int adoptConnection(Server& s, int conn, bool adapted) {
    SocketLayer* sockets = s.platform.sockets;
    sizeSlots(s, true, false);
    int slot = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        if (!s.users[i].inUse) {
            slot = i;
            break;
        }
    }
    if (slot == 0) return 0;
    UserSlot& u = s.users[slot];
    u.conn = conn;
    u.socketOpen = true;
    u.inUse = true; // held from here, so the slot cannot be handed out twice
    u.adapted = adapted;
    u.serial = s.nextSerial++;
    u.hostLookedUp = false;
    s.slotOfConn[conn] = slot;

    // The name lookup answers later; the address stands in until then, and is
    // tested against the site bans now so that address patterns work at once.
    const std::string address = sockets->peerAddress(conn);
    if (siteBanned(s, sockets->peerHostName(conn)) || siteBanned(s, address)) {
        refuseBlockedSite(s, slot);
        return slot;
    }
    // Logins that never finish must not let one address take every slot.
    const LoggingOn others = loggingOn(s, address, slot);
    if (others.fromAddress >= loginsPerAddressLimit) {
        sendTo(s, "Too many connections from your site are logging on... Try again later\r\n",
               slot);
        disconnect(s, slot, LeaveReason::tooManyLogons);
        return slot;
    }
    if (others.all >= loginsLimit(s)) {
        sendTo(s, "Too many people are logging on at once... Try again later\r\n", slot);
        disconnect(s, slot, LeaveReason::tooManyLogons);
        return slot;
    }
    u.listIndex = static_cast<int>(s.connectionsList.size());
    u.socket = slot;
    s.connectionsList.push_back(address + encryptionMark(s, slot));
    showConnections(s);
    u.lastsite = peerSite(s, slot);
    greetConnection(s, slot);
    return slot;
}

void hostNameKnown(Server& s, int slot, const std::string& name) {
    UserSlot& u = s.users[slot];
    u.hostLookedUp = true;
    auto waiting = s.afterHostName.find(slot);
    std::function<void()> then;
    if (waiting != s.afterHostName.end()) {
        then = std::move(waiting->second);
        s.afterHostName.erase(waiting);
    }
    if (!name.empty()) {
        if (siteBanned(s, name)) {
            refuseBlockedSite(s, slot);
            return;
        }
        u.lastsite = name;
        if (u.stage < stageLoggedOn && u.listIndex >= 0 &&
            u.listIndex < static_cast<int>(s.connectionsList.size())) {
            s.connectionsList[u.listIndex] = name + encryptionMark(s, slot);
            showConnections(s);
        }
    }
    if (then) then();
}

void onceHostNameKnown(Server& s, int slot, std::function<void()> then) {
    UserSlot& u = s.users[slot];
    if (u.hostLookedUp || u.remote || u.conn < 0 || !s.platform.sockets || !bansSitesByName(s)) {
        then();
        return;
    }
    // Lines typed meanwhile wait as during a hash.
    u.hashing = true;
    const std::uint64_t serial = u.serial;
    Server* server = &s;
    s.afterHostName[slot] = [server, slot, serial, then = std::move(then)] {
        if (!sameConnection(*server, slot, serial)) return;
        server->users[slot].hashing = false;
        then();
        releaseHeldLines(*server, slot, serial);
    };
}

void greetConnection(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    u.inUse = true;
    u.visible = true;
    u.listening = false;
    u.remote = false;
    u.name.clear();
    u.password.clear();
    u.rank = 2;
    u.stage = stageName;
    u.loginTicks = 0;
    u.failedLogons = 0;
    u.pager = connectionPager;
    u.wasonfor = 0;
    u.room = mainRoomName(s);
    if (u.room.empty()) u.room = "Jail";
    // MUD clients take up what they know of our offers (END-OF-RECORD first);
    // plain telnet refuses or ignores the rest.
    openTelnet(s, slot);
    // The login screen is rendered once at load and sent as it is.
    std::string_view rest = s.loginScreenRendered;
    for (const std::string& piece : splitForSending(rest)) sendRendered(s, piece, slot);
    sendPrompt(s, "\r\nEnter your name: ", slot);
}

void handleLine(Server& s, int slot) {
    switch (s.users[slot].stage) {
    case stageName:
    case stagePassword:
    case stageRetype:
    case stageConfirm:
        loginLine(s, slot);
        break;
    case stageLoggedOn:
        interpret(s, slot);
        break;
    default: {
        const int stage = s.users[slot].stage;
        if (stage >= 0 && stage < static_cast<int>(s.hooks.stageLine.size()) &&
            s.hooks.stageLine[stage])
            s.hooks.stageLine[stage](s, slot);
        break;
    }
    }
    if (slot <= slotCount(s) && s.users[slot].stage >= stageLoggedOn) s.users[slot].input.clear();
}

namespace {

void floodWarning(Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    setStatus(s, "Recieved extremly large ammount of data from " +
                     (u.stage > stageRetype ? u.name : u.lastsite));
}

// One complete line: the steps that follow the walk of a packet.
void completeLine(Server& s, int slot, std::string line) {
    UserSlot& u = s.users[slot];
    if (u.hashing) {
        // A password is being checked: later lines wait their turn, a few of
        // them; a client that keeps sending meanwhile is not typing.
        if (u.heldLines.size() >= heldLinesLimit) {
            logEvent(s, "~FRDropped a connection from " + peerSite(s, slot) +
                            " that sent too much while its password was checked");
            dropConnection(s, slot, LeaveReason::flooding);
            return;
        }
        u.heldLines.push_back(std::move(line));
        return;
    }
    ++s.linesReceived;
    if (u.afk) {
        u.afk = false;
        const std::uint64_t serial = u.serial;
        writeRoom(s, u.room, u.name + " shakes their head and wakes up\r\n");
        // The room includes the user himself, and a dead connection ends there.
        if (!sameConnection(s, slot, serial)) return;
    }
    UserSlot& v = s.users[slot];
    if (line == "." && v.stage == stageLoggedOn) line = v.lastLine;
    v.lastLine = line;
    v.input = std::move(line);
    handleLine(s, slot);
}

} // namespace

void releaseHeldLines(Server& s, int slot, std::uint64_t serial) {
    while (sameConnection(s, slot, serial) && !s.users[slot].hashing &&
           !s.users[slot].heldLines.empty()) {
        std::string line = std::move(s.users[slot].heldLines.front());
        s.users[slot].heldLines.pop_front();
        completeLine(s, slot, std::move(line));
    }
}

void receiveData(Server& s, int slot) {
    SocketLayer* sockets = s.platform.sockets;
    const std::uint64_t serial = s.users[slot].serial;
    const std::string data = s.users[slot].adapted && s.hooks.adapter.read
                                 ? s.hooks.adapter.read(s, slot)
                                 : sockets->read(s.users[slot].conn);
    // An adapter ends a connection whose client broke its protocol.
    if (!sameConnection(s, slot, serial)) return;
    // Negotiation is answered at once; the text and interrupts come back.
    std::vector<TelnetEvent> events = takeTelnet(s, slot, data);
    if (!sameConnection(s, slot, serial)) return;
    UserSlot& u = s.users[slot];

    // A packet whose text holds ESC (an arrow or function key) is ignored whole.
    for (const TelnetEvent& e : events)
        if (e.kind == TelnetEvent::text && e.bytes.find('\x1b') != std::string::npos) return;
    std::string input = u.input;
    std::string echo;
    std::vector<std::string> lines;
    bool afterCR = u.afterCR;
    bool tooLong = false;
    for (const TelnetEvent& e : events) {
        if (e.kind != TelnetEvent::text) {
            input.clear(); // an interrupt (IP): the half-typed line is dropped
            continue;
        }
        for (const char ch : e.bytes) {
            const auto c = static_cast<unsigned char>(ch);
            const bool wasCR = afterCR;
            afterCR = false;
            if (c == 8 || c == 127) {
                dropLastCharacter(input);
                dropLastCharacter(echo);
            } else if (c == 13 || c == 10) {
                if (c == 10 && wasCR) continue; // CR LF ends one line
                afterCR = c == 13;
                if (input.size() > 1023) {
                    tooLong = true;
                    input.clear();
                }
                lines.push_back(std::move(input));
                input.clear();
            } else if (c >= 32) {
                // Printable: 32 to 126, and 128 to 254 for UTF-8 or 8-bit text,
                // kept as they came (127 is taken above, 255 by the telnet reader).
                input += ch;
                echo += ch;
            }
        }
    }
    if (input.size() > 1023) {
        tooLong = true;
        input.clear();
    }
    u.afterCR = afterCR;
    if (tooLong) floodWarning(s, slot);
    if (u.charecho && !echo.empty()) sendTo(s, echo, slot);
    if (!sameConnection(s, slot, serial)) return;
    s.users[slot].idle = 0;
    for (std::string& line : lines) {
        if (!sameConnection(s, slot, serial)) return;
        s.users[slot].input.clear();
        completeLine(s, slot, std::move(line));
    }
    if (sameConnection(s, slot, serial)) s.users[slot].input = std::move(input);
}

void disconnect(Server& s, int slot, LeaveReason why) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].inUse) return;
    UserSlot& u = s.users[slot];
    // Nothing more reaches a leaving slot, so no send to it can free it again.
    if (!u.socketOpen && !u.remote && u.conn >= 0) return;
    u.socketOpen = false;
    u.listening = false;
    const std::string because = std::string(" (") + leaveText(why) + ")";
    if (u.stage <= stageRetype && !u.remote)
        logEvent(s, "~FBConnection from " + peerSite(s, slot) + "~RS ended" + because);
    auto leaving = std::make_shared<LeavingSave>();
    leaving->finished = true;
    if (u.stage > stageRetype) {
        writeRoomExcept(s, "", "~OL~FTLeaving:~RS " + u.name + " " + u.desc + "\r\n", u.name);
        UserSlot& v = s.users[slot];
        v.lastlogin = s.platform.clock ? s.platform.clock->localSeconds() : 0;
        leaving->finished = false;
        SocketLayer* sockets = s.platform.sockets;
        saveUser(s, v, [leaving, sockets](bool ok) {
            leaving->finished = true;
            leaving->ok = ok;
            if (leaving->conn >= 0) closeAfterSave(*sockets, leaving->conn, ok);
        });
        if (v.remote)
            logEvent(s, "~FB" + v.name + "~RS returns to ~FG" + linkNameOfSocket(s, v.homeLink) +
                            "~RS" + because);
        else
            logEvent(s, "~FB" + v.name + "~RS has disconnected" + because);
        gmcpLeaving(s, slot);
        notify(s, s.hooks.logoff, slot);
    }
    notify(s, s.hooks.disconnect, slot);
    UserSlot& w = s.users[slot];
    if (w.listIndex >= 0 && w.listIndex < static_cast<int>(s.connectionsList.size())) {
        int row = w.listIndex;
        s.connectionsList.erase(s.connectionsList.begin() + row);
        for (UserSlot& other : s.users)
            if (other.listIndex > row) --other.listIndex;
        showConnections(s);
    }
    w.listIndex = -2;
    if (!w.remote && w.conn >= 0 && s.platform.sockets) {
        // The compressed stream ends cleanly with the goodbye; anything said
        // after it (a failed save) goes out plain, as compression allows.
        endCompression(s, slot);
        // The close-down waits for every write itself.
        if (leaving->finished || s.closing)
            closeAfterSave(*s.platform.sockets, w.conn, leaving->ok);
        else
            leaving->conn = w.conn;
        s.slotOfConn.erase(w.conn);
    }
    w.socketOpen = false;
    resetSlot(s, w, true);
    sizeSlots(s, false, false);
    showUserCount(s);
    if (s.platform.console) s.platform.console->refreshTree("UD ");
}

void dropConnection(Server& s, int slot, LeaveReason why) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].inUse) return;
    UserSlot& u = s.users[slot];
    if (u.remote) sendToHomeLink(s, slot, "REMVD " + u.name + "\n");
    disconnect(s, slot, why);
}

UserSlot takeOverLogin(Server& s, UserSlot record) {
    int old = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        if (u.inUse && u.socket != record.socket && u.stage > stageRetype &&
            equalsNoCase(u.name, record.name)) {
            old = i;
            break;
        }
    }
    if (old == 0) return record;
    UserSlot taken = s.users[old];
    sendTo(s, "Switching sessions...\r\n", old);
    taken.socket = record.socket;
    taken.listIndex = record.listIndex;
    taken.lastsite = record.lastsite;
    taken.conn = record.conn;
    taken.socketOpen = record.socketOpen;
    taken.serial = record.serial;
    taken.hashing = record.hashing;
    taken.heldLines = record.heldLines;
    taken.afterCR = record.afterCR;
    taken.telnet = record.telnet;
    taken.adapted = record.adapted;
    taken.stage = stageLoggedOn;
    taken.lastLine.clear();
    taken.input.clear();
    taken.afk = false;
    taken.idle = 0;
    taken.remote = false;
    taken.listening = true;
    sendTo(s, "Already logged in...\r\n", record.socket);
    // A visit across a link goes on in the new session; a transfer the old one
    // asked for is called off as it leaves.
    s.users[old].awayLink = -1;
    taken.linkPending = false;
    dropConnection(s, old, LeaveReason::loggedOnAgain);
    // Removing the old row moves the rows after it up, this one's among them.
    if (record.socket >= 1 && record.socket <= slotCount(s))
        taken.listIndex = s.users[record.socket].listIndex;
    return taken;
}
