/*
 * Carries users between this talker and its peers over an open link. For a local user, goNetlink
 * sends TRANS and marks the transfer pending; the peer's answer ends in crossLink or
 * refuseCrossing, and returnFromLink brings the user back to the room saved on leaving. For a
 * visitor, arriveVisitor fills a local slot that has no connection of its own, visitorAction feeds
 * it lines from the link, and releaseVisitor ends the stay. The away and pendingLink entries of
 * linkState tie a slot to its connection, and closeLink relies on them to clean up.
 */
#include "accounts/userfile.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/text.h"
#include "netlink/links.h"
#include "netlink/netlink.h"
#include "rooms/roomtable.h"

namespace {

std::string linkName(const Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    return index >= 0 ? netlinks(s)[index].name : "";
}

// A local user whom a peer may move: logged on here and not a visitor.
int localUser(const Server& s, const std::string& name) {
    const int slot = findUser(s, name);
    return slot != 0 && !s.users[slot].remote ? slot : 0;
}

// A visitor whose home talker is on this connection.
int visitorFrom(const Server& s, int conn, const std::string& name) {
    const int slot = findSlotByName(s, name);
    if (slot == 0) return 0;
    const UserSlot& u = s.users[slot];
    // A matching name is not enough: homeLink must be this connection, so a peer can act for its
    // own visitors but not for those of another link.
    return u.inUse && u.remote && u.homeLink == conn && u.stage >= stageLoggedOn ? slot : 0;
}

// Visitors present from the link on this connection.
int visitorsFrom(const Server& s, int conn) {
    int count = 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].remote && s.users[i].homeLink == conn) ++count;
    return count;
}

} // namespace

// Returns false when the text names no link, so the caller can treat it as something else. True
// means the request was dealt with, even if the link turned out to be down.
bool goNetlink(Server& s, int slot, const std::string& args) {
    const std::string typed = trim(args);
    const auto words = splitWordsOf(typed);
    std::string last;
    for (const std::string& w : words)
        if (!w.empty()) last = w;
    // The text is tried first as a whole and then without its last word, so link names may contain
    // spaces. For a link "East Side", the text "East Side secret" matches on the second try, and
    // "secret" is taken as the password.
    const std::string withoutPassword = withoutLastWord(typed);
    int index = -1;
    bool typedPassword = false;
    for (std::size_t i = 0; i < netlinks(s).size() && index < 0; ++i) {
        const std::string& name = netlinks(s)[i].name;
        if (name.empty()) continue;
        if (equalsNoCase(typed, name)) {
            index = static_cast<int>(i);
        } else if (!withoutPassword.empty() && equalsNoCase(withoutPassword, name)) {
            index = static_cast<int>(i);
            typedPassword = true;
        }
    }
    if (index < 0) return false;
    UserSlot& u = s.users[slot];
    const NetlinkRecord& link = netlinks(s)[index];
    if (link.state != linkOperational) {
        sendLine(s, slot, "This netlink is not connected");
        return true;
    }
    if (transferPending(s, slot)) sendLine(s, slot, "Already processing a Netlink login for you");
    // Peers keep their users' passwords in the classic crypt form.
    std::string password = u.password;
    // Hashed here with a fixed salt, because the receiving side compares the word as it stands
    // with its stored password, as arriveVisitor does.
    if (typedPassword) password = s.platform.hasher ? s.platform.hasher->crypt(last, "NU") : "";
    UserSlot& v = s.users[slot];
    // Both marks are set before the send. If the write fails, closeLink runs inside it and clears
    // the pending flag of users waiting on that connection; set afterwards, the flag would stay
    // behind.
    awaySlot(s, slot).pending = true;
    linkState(s).pendingLink[slot] = link.linkSocket;
    sendLink(
        s, "TRANS " + v.name + " " + password + " " + std::to_string(v.rank) + " " + v.desc + "\n",
        link.linkSocket);
    return true;
}

void comeHome(Server& s, int slot) {
    sendLink(s, "REL " + s.users[slot].name + "\n", awayLink(s, slot));
    // A failed send closes the link, and closeLink has then already brought the user back; the
    // test avoids a second return.
    if (awayLink(s, slot) != -1) returnFromLink(s, slot);
}

void returnFromLink(Server& s, int slot) {
    // Read before the away link is reset to -1 below. closeLink calls this function while its
    // record still holds the socket, so the name can be found there too.
    const std::string from = linkName(s, awayLink(s, slot));
    const std::string name = s.users[slot].name;
    writeRoom(s, awaySlot(s, slot).room,
              "~FM" + name + " returns from the Netlink of " + from + "\r\n");
    sendLine(s, slot, "~OL~FMYou drift back across the Ethers");
    UserSlot& u = s.users[slot];
    u.room = awaySlot(s, slot).room;
    u.listening = true;
    awaySlot(s, slot).link = -1;
    // Runs last, when the saved room is in place again, so the user sees that room.
    runCommand(s, "look", slot, "");
}

// Completes a transfer when the peer grants it. The answer counts only if this user is waiting for
// it on this very connection and is not away already; a stray GRANTED changes nothing.
void crossLink(Server& s, int conn, const std::string& name) {
    const int slot = localUser(s, name);
    if (slot == 0 || !transferPending(s, slot) || linkState(s).pendingLink[slot] != conn ||
        awayLink(s, slot) != -1)
        return;
    const std::string link = linkName(s, conn);
    UserSlot& u = s.users[slot];
    // The room must be saved before it is overwritten, since returnFromLink puts the user back
    // there.
    awaySlot(s, slot).room = u.room;
    u.room = "@" + link;
    awaySlot(s, slot).pending = false;
    awaySlot(s, slot).link = conn;
    u.listening = false;
    sendLine(s, slot, "~FMYou have entered " + link + "~RS");
    writeRoom(s, awaySlot(s, slot).room,
              "~FM" + s.users[slot].name + " " + s.users[slot].exit_msg + " Netlink of " + link +
                  "\r\n");
    s.users[slot].input.clear();
    // Asks the peer to run "look" for the user, so the first thing to arrive is a view of the room
    // there.
    sendLink(s, "ACT " + s.users[slot].name + " look\n", conn);
}

void refuseCrossing(Server& s, int conn, const std::string& name, const std::string& code) {
    const int slot = localUser(s, name);
    // Peers answer actions of users they do not know with a refusal too.
    if (slot == 0 || !transferPending(s, slot) || linkState(s).pendingLink[slot] != conn) return;
    awaySlot(s, slot).pending = false;
    static const char* const lines[] = {
        "This link is for incoming users only",
        "There is a user of the same name logged in at the remote site",
        "The remote service was unable to create a session for you",
        "Incorrect password... Use .go <netlink> [password]",
        "Login below minimum login level",
        "You have been banished from that talker"};
    const int number = static_cast<int>(leadingNumber(code));
    if (number >= 4 && number <= 9) sendLine(s, slot, lines[number - 4]);
}

// Seats a user sent by a peer, or answers DENIED with a code. The checks run from cheap to costly,
// and the slot is not touched until they have passed; an unknown name gets a new account, a known
// one must match its stored password.
void arriveVisitor(Server& s, int conn, const std::array<std::string, 21>& w) {
    const int index = linkOfSocket(s, conn);
    const std::string& name = w[1];
    const std::string& password = w[2];
    auto deny = [&](int code) {
        sendLink(s, "DENIED " + name + " " + std::to_string(code) + "\n", conn);
    };
    if (!netlinks(s)[index].incoming) return deny(4);
    sizeSlots(s, true, false);
    int slot = 0;
    // Slots count from 1, so a slot still 0 after the search means none is free, which is refused
    // with code 6 further down.
    for (int i = 1; i <= slotCount(s) && slot == 0; ++i)
        if (!s.users[i].inUse) slot = i;
    if (isOnline(s, name)) return deny(5);
    // A visitor's name follows the rules of local names: it names his account here.
    if (slot == 0 || name.size() < 3 || name.size() > 12 || hasNonLetters(name)) return deny(6);
    // A limit of 0 or more on the link itself wins, so 0 admits nobody; a negative one falls back
    // to the general setting. With a limit of 3 and three visitors present, the next is refused.
    const int limit = netlinks(s)[index].max_visitors >= 0
                          ? netlinks(s)[index].max_visitors
                          : settingsOf<NetlinkSettings>(s).max_visitors;
    if (visitorsFrom(s, conn) >= limit) return deny(6);
    UserSlot& u = s.users[slot];
    const bool existing = userExists(s, name);
    if (!existing) {
        // Written whole at once: the account never exists without its password.
        resetSlot(s, u, true);
        u.name = properCase(name);
        u.password = password;
        u.rank = 2;
        createUser(s, u);
        loadUser(s, slot, false);
    } else {
        // An empty password matches nothing, not even an empty stored one.
        const std::string stored = readPassword(s, name);
        if (password.empty() || password != stored) return deny(7);
        resetSlot(s, u, true);
        u.name = name;
        loadUser(s, slot, false);
    }
    UserSlot& v = s.users[slot];
    // A visitor has no connection here: conn is -1, and homeLink names the link that its input
    // arrives on.
    v.socket = slot;
    v.conn = -1;
    v.serial = s.nextSerial++;
    v.remote = true;
    v.homeLink = conn;
    v.listening = true;
    v.stage = stageLoggedOn;
    v.inUse = true;
    // The position its name will take when it is appended to connectionsList below; the two belong
    // together.
    v.listIndex = static_cast<int>(s.connectionsList.size());
    // Sent once the slot is fully marked as a visitor. If the send fails, closeLink finds the slot
    // by its homeLink and disconnects it, and the check after this line stops the rest of the
    // arrival.
    sendLink(s, "GRANTED " + name + "\n", conn);
    if (linkOfSocket(s, conn) < 0) return;
    markLogon(s, s.users[slot]);
    s.connectionsList.push_back(s.users[slot].name);
    if (s.platform.console) s.platform.console->connections(s.connectionsList);
    const std::string link = netlinks(s)[linkOfSocket(s, conn)].name;
    logEvent(s, existing ? "User ~FB" + name + "~RS transfered from ~FG" + link
                         : "User ~FB" + name + " transfered from ~FG" + link);
    writeRoom(s, "", "~OL~FM" + name + " steps in from cyberspace~RS\r\n");
    const std::string first = mainRoomName(s);
    s.users[slot].room = first.empty() ? "Jail" : first;
}

void visitorAction(Server& s, int conn, const std::string& message) {
    const auto w = splitWordsOf(message);
    const int slot = visitorFrom(s, conn, w[1]);
    if (slot == 0) return;
    // Finds the second space, and what follows is the typed line: in "ACT Bob say hi" it is at 7,
    // leaving "say hi". Without a second space the line is empty.
    const std::size_t cut = message.find(' ', message.find(' ') + 1);
    const std::string line = cut == std::string::npos ? "" : message.substr(cut + 1);
    ++s.linesReceived;
    UserSlot& u = s.users[slot];
    u.idle = 0;
    // From here the line takes the same path as one held in a slot's input, through handleLine.
    u.input = line;
    handleLine(s, slot);
}

void releaseVisitor(Server& s, int conn, const std::string& name) {
    if (const int slot = visitorFrom(s, conn, name)) disconnect(s, slot, LeaveReason::wentHome);
}

// Clears a slot's travel state when its user leaves and tells the peer to let the user go. The
// slot must still hold the name, which the REL line needs.
void leftWhileAway(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    NetlinkState& state = linkState(s);
    auto pending = state.pendingLink.find(slot);
    int conn = awayLink(s, slot);
    // crossLink leaves its pendingLink entry in place, so the entry counts only while a transfer
    // is really pending.
    if (conn == -1 && transferPending(s, slot) && pending != state.pendingLink.end())
        conn = pending->second;
    if (pending != state.pendingLink.end()) state.pendingLink.erase(pending);
    // Cleared first: should the send close the link, nothing is left to bring home.
    state.away.erase(slot);
    // A visitor from elsewhere, or a user who was neither away nor waiting, has no peer to tell.
    if (u.remote || conn == -1) return;
    sendLink(s, "REL " + u.name + "\n", conn);
}

void removedThere(Server& s, int conn, const std::string& name) {
    // The peer's word is acted on only for a local user who is away over this same connection.
    const int slot = localUser(s, name);
    if (slot != 0 && awayLink(s, slot) == conn) returnFromLink(s, slot);
}

// Builds the answer to RSTAT. Without a socket layer the host is empty and the ports are 0, and
// missing rank names leave their fields blank. sendLinkMessage turns the line ends into plain
// newlines and cuts the text at 1024 characters.
std::string statisticsBlock(Server& s) {
    SocketLayer* sockets = s.platform.sockets;
    const std::string version = std::to_string(versionMajor) + "." + std::to_string(versionMinor) +
                                "." + std::to_string(versionRevision);
    return "~BB*** Remote statistics ***\r\n\r\n"
           "Fenmarrow version    : " +
           version + "\r\nHost                 : " + (sockets ? sockets->localHostName() : "") +
           "\r\nPorts (Main/Link)    : " +
           std::to_string(sockets ? sockets->listenerPort(telnetListener) : 0) + ", " +
           std::to_string(sockets ? sockets->listenerPort(netlinkListener) : 0) +
           "\r\nNumber of users      : " + std::to_string(countLoggedOn(s)) +
           "\r\nRemote user maxlevel : " + (s.rankNames.empty() ? "" : s.rankNames.back()) +
           "\r\nRemote user deflevel : " + (s.rankNames.size() > 1 ? s.rankNames[1] : "") + "\r\n";
}
