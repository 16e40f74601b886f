// Ending a connection: the goodbye to the others, the account saved before
// the close, and the connections found dead closed once their handler is done.
#include <memory>
#include <string>
#include <vector>

#include "accounts/userfile.h"
#include "core/connection.h"
#include "core/gmcp.h"
#include "core/hooks.h"
#include "core/output.h"
#include "core/slots.h"
#include "core/telnetoptions.h"
#include "core/text.h"

namespace {

void showConnections(Server& s) {
    if (s.platform.console) s.platform.console->connections(s.connectionsList);
}

std::string visitingFrom(const Server& s, int slot) {
    return s.hooks.events.visitingFrom ? s.hooks.events.visitingFrom(s, slot) : "";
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

void closeDeadConnections(Server& s) {
    // Ending one can find more gone (its "Leaving:" line is a send), so the
    // list is taken until it stays empty.
    while (!s.deadSlots.empty()) {
        std::vector<DeadSlot> dead;
        dead.swap(s.deadSlots);
        for (const DeadSlot& d : dead)
            if (d.slot <= slotCount(s) && s.users[d.slot].inUse &&
                s.users[d.slot].serial == d.serial && s.users[d.slot].dead)
                disconnect(s, d.slot, d.why);
    }
}

void disconnect(Server& s, int slot, LeaveReason why) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].inUse) return;
    UserSlot& u = s.users[slot];
    // A slot already on its way out (a hook that ends it again) ends once.
    if (!u.socketOpen && !u.remote && u.conn >= 0) return;
    // One found dead before its end leaves for that reason, whatever ends it.
    if (u.dead)
        for (const DeadSlot& d : s.deadSlots)
            if (d.slot == slot && d.serial == u.serial) why = d.why;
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
            logEvent(s, "~FB" + v.name + "~RS returns to ~FG" + visitingFrom(s, slot) + "~RS" +
                            because);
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
        s.connOwner.erase(w.conn);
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
    if (u.remote) notify(s, s.hooks.events.putOut, slot);
    disconnect(s, slot, why);
}

UserSlot takeOverLogin(Server& s, UserSlot record) {
    int old = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        // The socket is tested last: it lies outside the slot's first lines.
        if (u.inUse && u.stage > stageRetype && equalsNoCase(u.name, record.name) &&
            u.socket != record.socket) {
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
    taken.connHandle = record.connHandle;
    taken.socketOpen = record.socketOpen;
    taken.serial = record.serial;
    taken.hashing = record.hashing;
    taken.heldLines = record.heldLines;
    taken.afterCR = record.afterCR;
    taken.telnet = record.telnet;
    taken.compressing = record.compressing;
    taken.adapted = record.adapted;
    taken.dead = record.dead;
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
    for (const auto& moves : s.hooks.events.sessionMoves) moves(s, old, record.socket);
    dropConnection(s, old, LeaveReason::loggedOnAgain);
    // Removing the old row moves the rows after it up, this one's among them.
    if (record.socket >= 1 && record.socket <= slotCount(s))
        taken.listIndex = s.users[record.socket].listIndex;
    return taken;
}
