// Accepting a telnet connection, adopting it into a slot and greeting it.
#include "core/connection.h"

#include <algorithm>
#include <cctype>

#include "core/columns.h"
#include "core/files.h"
#include "core/hooks.h"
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

} // namespace

bool sameConnection(const Server& s, int slot, std::uint64_t serial) {
    return slot >= 1 && slot <= slotCount(s) && s.users[slot].inUse &&
           s.users[slot].serial == serial && !s.users[slot].dead;
}

std::string peerSite(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    if (!s.platform.sockets || u.conn < 0) return u.lastsite;
    std::string name = s.platform.sockets->peerHostName(u.conn);
    return name.empty() ? s.platform.sockets->peerAddress(u.conn) : name;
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
    u.connHandle = sockets->handleOf(conn);
    u.socketOpen = true;
    u.inUse = true; // held from here, so the slot cannot be handed out twice
    u.adapted = adapted;
    u.serial = s.nextSerial++;
    u.hostLookedUp = false;
    s.slotOfConn[conn] = slot;
    s.connOwner[conn] = slotOwner;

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
