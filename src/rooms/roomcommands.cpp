// Moving between rooms, looking at them and managing their access, topic and
// invitations.
#include <algorithm>
#include <cstdint>

#include "core/columns.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/gmcp.h"
#include "core/lookups.h"
#include "core/messagefiles.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"
#include "rooms/roomcommands.h"
#include "rooms/roomtable.h"

namespace {

// The record of the room of that name: the entry of exactly that name, so that
// a room named as the beginning of an earlier one is not taken for it.
Room& roomNamed(Server& s, const std::string& name) {
    // The table must not be empty, as the index is used unchecked. For a name that no entry bears,
    // roomIndexOf hands on findRoom's answer, and cmdKnock reads 0 there as no match; entry 0 is
    // the Jail.
    return s.rooms[roomIndexOf(s, name)];
}

// The caller's room record; nothing when the table is empty.
Room* roomOf(Server& s, int slot) {
    // Guards roomNamed, which indexes the table without a test of its own. Callers return quietly
    // on null.
    if (s.rooms.empty()) return nullptr;
    return &roomNamed(s, s.users[slot].room);
}

// The first entry, the Jail included, whose name begins with the text; -1 none.
int roomEntry(const Server& s, const std::string& text) {
    // Table order decides between several matches: "ba" gives whichever of Bar and Barn was loaded
    // first. Index 0 is a real find here, so failure is -1, unlike findRoom as cmdKnock uses it.
    for (size_t i = 0; i < s.rooms.size(); ++i)
        if (!s.rooms[i].name.empty() && startsWithNoCase(s.rooms[i].name, text))
            return static_cast<int>(i);
    return -1;
}

// A substring search that ignores case, so that a shortened name is found too: "bar" is found in
// an exit list holding "Barn".
bool mentions(const std::string& list, const std::string& word) {
    return toUpper(list).find(toUpper(word)) != std::string::npos;
}

// Invitations are whole upper-case room names after a space each; they are
// compared whole, so that an invitation into the Barn never opens the Bar.
template <typename Visit> void eachInvitation(const std::string& invites, Visit visit) {
    size_t pos = 0;
    while ((pos = invites.find_first_not_of(' ', pos)) != std::string::npos) {
        // The last name has no space after it; min turns the npos of that search into the end of
        // the text. For " BAR BARN" the visits are 1 to 4 and then 5 to 9.
        const size_t end = std::min(invites.find(' ', pos), invites.size());
        visit(invites.substr(pos, end - pos));
        pos = end;
    }
}

// Only the room name is upper-cased here: cmdInvite has already stored the invitations that way,
// and any other code that adds one must do the same.
bool invitedTo(const UserSlot& u, const std::string& roomName) {
    const std::string wanted = toUpper(roomName);
    bool found = false;
    eachInvitation(u.invites, [&](const std::string& name) { found = found || name == wanted; });
    return found;
}

// Rebuilds the list from the names that stay, each with its leading space again, so a later append
// keeps the format. Every copy of the name goes, and a name that is not in the list changes
// nothing.
void revokeInvitation(UserSlot& u, const std::string& roomName) {
    const std::string gone = toUpper(roomName);
    std::string kept;
    eachInvitation(u.invites, [&](const std::string& name) {
        if (name != gone) kept += " " + name;
    });
    u.invites = kept;
}

void makePublic(Server& s, Room& room, const std::string& roomName) {
    writeRoom(s, roomName, "Room set to ~FGPUBLIC\r\n");
    room.accessType = accessPublic;
    // Empties the room's review buffer, so that what was said in private does not stay there for
    // those who come in later.
    room.review.fill("");
    // Invitations end with the private spell. One left standing would let its holder in when the
    // room is next made private.
    for (int i = 1; i <= slotCount(s); ++i) revokeInvitation(s.users[i], roomName);
}

// The user's room is changed before anything is sent, so cmdLook already describes the new room,
// and the old room's departure text goes out when he no longer stands there. The names and both
// texts are copied first, since the slot may change hands while output is sent.
void moveUser(Server& s, int slot, const std::string& newRoom) {
    UserSlot& u = s.users[slot];
    const std::string oldRoom = u.room;
    const std::string name = u.name;
    const std::string leaving = name + " " + u.exit_msg + " " + newRoom + "\r\n";
    const std::string arriving = name + " " + u.enter_msg + " " + oldRoom + "\r\n";
    // An occupied slot is not proof enough that the same person is still in it; the serial tells
    // this connection from a later one in the same slot.
    const std::uint64_t serial = u.serial;
    u.room = newRoom;
    cmdLook(s, slot, {});
    // A connection that died while being shown the room is seen off, not moved.
    const auto stillHere = [&s, slot, serial] {
        const UserSlot& u = s.users[slot];
        return u.inUse && u.serial == serial && !u.dead;
    };
    if (!stillHere()) return;
    writeRoom(s, oldRoom, leaving);
    writeRoomExcept(s, newRoom, arriving, name);
    // Asked a second time because the two room messages above are output as well and may have
    // changed the slot.
    if (stillHere()) gmcpMoved(s, slot, oldRoom);
}

// A private room left with fewer than two people in it opens up again, unless
// its access is fixed. Only occupied slots count: a free slot keeps the main
// room as its room and would hold the main room private for ever.
void openIfNearlyEmpty(Server& s, const std::string& oldRoom) {
    // Call this after the move, when the leaver's slot already names his new room; otherwise he
    // would be counted as still present. With two people in a private room, one leaving gives a
    // count of 1 and the room opens.
    int remaining = 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].room == oldRoom) ++remaining;
    if (remaining >= 2) return;
    Room& room = roomNamed(s, oldRoom);
    if (room.accessType == accessPrivate && !room.fixed) makePublic(s, room, oldRoom);
}

// An invitation is enough at any rank and is not used up by entering. Without one, gatecrashing
// must be switched on and the rank must reach gatecrash_level; being staff is not enough by
// itself.
bool mayEnterPrivate(const Server& s, const UserSlot& u, const Room& room) {
    if (invitedTo(u, room.name)) return true;
    return s.config.allow_gatecrashing && u.rank >= s.config.gatecrash_level;
}

void cmdGo(Server& s, int slot, const CommandCall& call) {
    // The main room is entry 1, so a shorter table has nowhere to go. This test also means that
    // roomOf below cannot give null.
    if (s.rooms.size() < 2) return;
    UserSlot& u = s.users[slot];
    // Going without a room name leads to the main room from anywhere, with no test of exits or
    // access.
    if (wordCount(call.args) <= 0) {
        const std::string mainRoom = s.rooms[1].name;
        if (mainRoom.empty()) return sendLine(s, slot, "There is no such room");
        if (u.room == mainRoom) return sendLine(s, slot, "You are already in the main room");
        return moveUser(s, slot, mainRoom);
    }
    // A link's name is tried before any room.
    if (s.hooks.events.moves && s.hooks.events.moves(s, slot, call.args)) return;
    // The second word is a link's password. When no link took the call, a second word is ignored
    // and only a third is refused.
    if (wordCount(call.args) >= 3)
        return sendLine(s, slot, "Usage: go <room/netlink> [netlink password]");
    const std::string typed = splitWordsOf(call.args)[0];
    // This can find the Jail too; its staff access, tested below, keeps ordinary users out.
    const int index = roomEntry(s, typed);
    if (index < 0) return sendLine(s, slot, "There is no such room");
    const Room& target = s.rooms[index];
    if (target.name == u.room) return sendLine(s, slot, "You are already in the " + u.room);
    const bool staff = u.rank >= staffLevel;
    if (!staff && !mentions(roomOf(s, slot)->exitList, typed))
        return sendLine(s, slot,
                        "The " + properCase(target.name) + " is not an exit to this room.");
    if (target.accessType == accessStaff && !staff)
        return sendLine(s, slot, "This room is for staff members only");
    // Staff skip the exit test and the staff-only test, but not this one.
    if (target.accessType == accessPrivate && !mayEnterPrivate(s, u, target))
        return sendLine(s, slot, "The " + target.name + " is currently private");
    // Copied because moveUser overwrites u.room, and the old room can only be judged once the user
    // has left it.
    const std::string oldRoom = u.room;
    moveUser(s, slot, target.name);
    openIfNearlyEmpty(s, oldRoom);
}

void cmdHome(Server& s, int slot, const CommandCall&) {
    // A missing hook and a hook that returns false end in the same answer.
    if (!s.hooks.events.returns || !s.hooks.events.returns(s, slot))
        sendLine(s, slot, "This command is for Netlink users only");
}

void cmdRooms(Server& s, int slot, const CommandCall&) {
    std::string text;
    int lines = 0;
    for (const Room& room : s.rooms) {
        // loadRooms fills the table from the front and leaves its spare entries unnamed at the
        // end, so the first empty name ends the list.
        if (room.name.empty()) break;
        text += visibleLength(room.name) < 15 ? padText(room.name, 15) : room.name;
        text += padText(room.fixed ? "~FRFIXED~RS" : "~FGUNFIXED~RS", 10);
        text += room.accessType == accessPublic    ? "~FGPUBLIC  "
                : room.accessType == accessPrivate ? "~FRPRIVATE "
                                                   : "~FYSTAFF   ";
        text += "~RS" + room.topic + "\r\n";
        // Sent in batches of five rooms: twelve rooms make texts of 5, 5 and 2. After exactly ten
        // nothing is left over, and the last send is skipped.
        if (++lines % 5 == 0) {
            sendTo(s, text, slot);
            text.clear();
        }
    }
    if (!text.empty()) sendTo(s, text, slot);
}

void cmdMap(Server& s, int slot, const CommandCall&) {
    const auto lines = readLines(dataPath(s, "Rooms/Map.S"));
    if (!lines) return sendLine(s, slot, "There is no map");
    for (const std::string& line : *lines) sendLine(s, slot, line);
}

void cmdPublic(Server& s, int slot, const CommandCall&) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    if (room->fixed) return sendLine(s, slot, "This room's access is fixed");
    if (room->accessType == accessPublic)
        return sendLine(s, slot, "This room is already set to ~FGPUBLIC");
    makePublic(s, *room, s.users[slot].room);
}

// There is no test of how many people are present: a lone user can make the room private, and it
// stays so until somebody leaves through cmdGo's move to a named room, which calls
// openIfNearlyEmpty.
void cmdPrivate(Server& s, int slot, const CommandCall&) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    if (room->fixed) return sendLine(s, slot, "This room's access is fixed");
    if (room->accessType == accessPrivate)
        return sendLine(s, slot, "This room is already set to ~FRPRIVATE");
    writeRoom(s, s.users[slot].room, "Room set to ~FRPRIVATE\r\n");
    room->accessType = accessPrivate;
}

void cmdTopic(Server& s, int slot, const CommandCall& call) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    if (wordCount(call.args) <= 0) return sendLine(s, slot, "Usage: topic <new topic>");
    // The limit is 39 bytes, with any colour codes in the topic counted.
    if (call.args.size() >= 40) return sendLine(s, slot, "Topic too long");
    room->topic = call.args;
    writeRoom(s, s.users[slot].room, "Topic set to: " + call.args + "\r\n");
}

void cmdFix(Server& s, int slot, const CommandCall&) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    if (room->fixed) return sendLine(s, slot, "This room's access is already fixed");
    // Fixing freezes the present access, whatever it is: cmdPublic, cmdPrivate and
    // openIfNearlyEmpty then leave it alone. Only the record in memory changes; loadRooms sets it
    // again from the manifest.
    room->fixed = true;
    writeRoom(s, s.users[slot].room, "Access for this room has been ~FRFIXED\r\n");
}

void cmdUnfix(Server& s, int slot, const CommandCall&) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    if (!room->fixed) return sendLine(s, slot, "This room's access is already unfixed");
    // A private room with fewer than two people does not open at this point; that is judged only
    // when somebody next leaves it through cmdGo.
    room->fixed = false;
    writeRoom(s, s.users[slot].room, "Access for this room has been ~FGUNFIXED\r\n");
}

// The logged-on user the first word of the argument names, 0 when none.
int namedUser(Server& s, const std::string& args) {
    return findUser(s, matchUserName(s, splitWordsOf(args)[0]));
}

void cmdInvite(Server& s, int slot, const CommandCall& call) {
    Room* room = roomOf(s, slot);
    if (!room) return;
    const int guest = namedUser(s, call.args);
    if (guest == 0) return sendLine(s, slot, "User is not online at the moment");
    if (guest == slot) return sendLine(s, slot, "You cannot invite yourself");
    if (room->accessType != accessPrivate)
        return sendLine(s, slot, "You cannot invite a user into a non-private room");
    const std::string roomName = s.users[slot].room;
    UserSlot& g = s.users[guest];
    const std::string guestName = g.name;
    if (invitedTo(g, roomName)) return sendLine(s, slot, guestName + " is already invited");
    if (g.room == roomName) return sendLine(s, slot, guestName + " is already in the room");
    // The leading space and the upper case are the form that eachInvitation and invitedTo rely on.
    // The invitedTo test above keeps a name from being added twice.
    g.invites += " " + toUpper(roomName);
    sendLine(s, guest, "You have been invited by " + s.users[slot].name + " into the " + roomName);
    sendLine(s, slot, "You invite " + guestName + " into the room");
}

void cmdUninvite(Server& s, int slot, const CommandCall& call) {
    // Only guards against an empty table. The room's access is not asked, so an invitation can be
    // withdrawn whatever the access is now.
    if (!roomOf(s, slot)) return;
    const int guest = namedUser(s, call.args);
    if (guest == 0) return sendLine(s, slot, "User is not online at the moment");
    if (guest == slot) return sendLine(s, slot, "You cannot uninvite yourself");
    const std::string roomName = s.users[slot].room;
    UserSlot& g = s.users[guest];
    const std::string guestName = g.name;
    if (!invitedTo(g, roomName)) return sendLine(s, slot, guestName + " is not invited");
    revokeInvitation(g, roomName);
    sendLine(s, guest, "Your invitation to the " + roomName + " has been revoked");
    sendLine(s, slot, "You uninvite " + guestName + " from the room");
}

void cmdKnock(Server& s, int slot, const CommandCall& call) {
    Room* here = roomOf(s, slot);
    if (!here) return;
    if (wordCount(call.args) <= 0) return sendLine(s, slot, "Usage: knock <room>");
    const std::string typed = splitWordsOf(call.args)[0];
    const int index = findRoom(s, typed);
    // findRoom reports no match as 0, so the Jail, which is entry 0, cannot be knocked at.
    if (index == 0) return sendLine(s, slot, "There is no such room");
    const UserSlot& u = s.users[slot];
    const std::string target = s.rooms[index].name;
    if (target == u.room) return sendLine(s, slot, "You are already in the " + target);
    if (invitedTo(u, target)) return sendLine(s, slot, "You are already invited into this room");
    if (s.rooms[index].accessType != accessPrivate)
        return sendLine(s, slot, "The " + target + " is not currently private");
    // The same exit test as in cmdGo, with staff exempt, so a knock reaches only a room the user
    // could walk to.
    if (!mentions(here->exitList, typed) && u.rank < staffLevel)
        return sendLine(s, slot, "The " + target + " is not adjacent to this room");
    writeRoom(s, target, "~FM" + u.name + " knocks, asking to be let into the room\r\n");
    sendLine(s, slot, "You ask to be let into the " + target);
}

} // namespace

// Gathers the whole view into one text and sends it once at the end. The call argument is unused,
// which is why moveUser can pass an empty one.
void cmdLook(Server& s, int slot, const CommandCall&) {
    const UserSlot& u = s.users[slot];
    const std::string roomName = u.room;
    if (s.rooms.empty()) return;
    const Room& room = roomNamed(s, roomName);
    std::string text = "\r\n~FTRoom: ~FG" + properCase(roomName) + "\r\n\r\n";
    // A room without a description file is shown without one; that is no error.
    if (auto lines = readLines(dataPath(s, "Rooms/" + roomName + ".R")))
        for (const std::string& line : *lines) text += line + "\r\n";
    text += "\r\n";
    bool anyExit = false;
    for (const Room& entry : s.rooms) {
        if (entry.name.empty() || !equalsNoCase(entry.name, roomName)) continue;
        for (const std::string& exit : entry.exits) {
            if (exit.empty()) continue;
            if (!anyExit) text += "~FTExits are: ~RS";
            anyExit = true;
            text += "~FG" + exit + "  ~RS";
        }
    }
    if (!anyExit) text += "~FGThere are no exits~RS";
    text += "\r\n";
    const std::string ways =
        s.hooks.events.roomWays ? s.hooks.events.roomWays(s, roomName) : std::string();
    text += ways.empty() ? "\r\n" : ways + "\r\n\r\n";
    bool anyone = false;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& other = s.users[i];
        if (i == slot || !other.inUse || other.stage <= stageRetype) continue;
        if (!equalsNoCase(other.room, roomName)) continue;
        // Hidden users are still shown to viewers of equal or higher rank, marked with a red star
        // in place of one of the spaces.
        if (!other.visible && u.rank < other.rank) continue;
        if (!anyone) text += "~FG~OLYou can see:~RS\r\n";
        anyone = true;
        // Appended piece by piece: a full room makes this the longest text of a logon.
        text += other.visible ? "      " : "     ~FR*~RS";
        text += other.name;
        text += ' ';
        text += other.desc;
        text += "\r\n";
    }
    // Shares the flag with the loop above, so the heading appears once, and the "all alone" line
    // only when neither source had anybody to show.
    if (s.hooks.events.roomPresence) {
        for (const std::string& line : s.hooks.events.roomPresence(s, roomName)) {
            if (!anyone) text += "~FG~OLYou can see:~RS\r\n";
            anyone = true;
            text += line;
        }
    }
    if (!anyone) text += "~FGYou are all alone here\r\n";
    text += "\r\n";
    // A staff room gets its own sentence, which leaves out whether the access is fixed. The
    // message count below completes either sentence.
    if (room.accessType == accessStaff)
        text += "This room is for staff access only";
    else
        text += std::string(room.fixed ? "Access is ~FRfixed~RS to " : "Access is set to ") +
                (room.accessType == accessPrivate ? "~FRPRIVATE~RS" : "~FGPUBLIC~RS");
    text += " and there are ~OL~FM" +
            std::to_string(countMessages(s, dataPath(s, "Rooms/" + roomName + ".B"))) +
            "~RS messages on the board.\r\n";
    text += "~OL~FGCurrent topic: ~RS" +
            (room.topic.empty() ? "Topic has not been set" : room.topic) + "\r\n";
    sendTo(s, text, slot);
}

constexpr CommandRow roomCommands[] = {
    {"go", 1, cmdGo},           {"home", 1, cmdHome},     {"look", 1, cmdLook},
    {"rooms", 2, cmdRooms},     {"map", 1, cmdMap},       {"public", 2, cmdPublic},
    {"private", 2, cmdPrivate}, {"topic", 2, cmdTopic},   {"fix", 5, cmdFix},
    {"unfix", 5, cmdUnfix},     {"invite", 2, cmdInvite}, {"uninvite", 2, cmdUninvite},
    {"knock", 2, cmdKnock},
};

void registerRoomCommands(Server& s) {
    addCommands(s, roomCommands);
}
