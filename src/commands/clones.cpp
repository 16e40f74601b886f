/*
 * Lets a user leave clones in other rooms, hear through them and speak through them. The table
 * belongs to the server, and each entry names its owner by slot number and its room by name. The
 * commands fill and clear entries, while two event hooks use the same table: one passes what a
 * room hears to the owners, the other adds clones to a look at the room. Entries are reused rather
 * than removed, so an index stays valid while the table grows.
 */
#include "commands/clones.h"

#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

// The limit for one owner, separate from the size of the table, which grows as needed.
constexpr int maxClones = 3;

struct CloneTable {
    std::vector<Clone> clones = std::vector<Clone>(3);
};

void relayToCloneOwners(Server& s, std::string_view room, std::string_view text) {
    std::string relayed;
    for (const Clone& c : clones(s)) {
        if (!c.inUse || c.room != room) continue;
        // An entry whose owner is outside the slots in use, or not listening, is passed over; the
        // range test must come before s.users is indexed.
        if (c.owner < 1 || c.owner > slotCount(s) || !s.users[c.owner].listening) continue;
        // The text is rendered at the first owner found and reused for the rest, so a room without
        // clones costs no rendering.
        if (relayed.empty())
            relayed = renderColours("~FT[ " + std::string(room) + " ]: ~RS" + std::string(text));
        sendRendered(s, relayed, c.owner);
    }
}

std::vector<std::string> clonesIn(const Server& s, const std::string& roomName) {
    std::vector<std::string> lines;
    for (const Clone& c : clones(s))
        if (c.inUse && equalsNoCase(c.room, roomName))
            lines.push_back("      " + s.users[c.owner].name + " ~BR~FW(CLONE)\r\n");
    return lines;
}

// The actor's clone standing in the named room, or -1.
int cloneIn(const Server& s, int slot, const std::string& roomName) {
    for (std::size_t i = 0; i < clones(s).size(); ++i) {
        const Clone& c = clones(s)[i];
        if (c.inUse && c.owner == slot && c.room == roomName) return static_cast<int>(i);
    }
    return -1;
}

const char* rowColour(int row) {
    return row % 2 == 0 ? "~FT" : "~FW";
}

void cmdClone(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendTo(s, "Usage: clone <room>\r\n", slot);
        return;
    }
    const int room = findRoom(s, splitWordsOf(call.args)[0]);
    // Must run before the scan: it guarantees a free entry to find, and growing the vector would
    // invalidate references into it.
    sizeClones(s);
    int owned = 0;
    int free = -1;
    // One pass both counts the user's clones and remembers the first free entry, so gaps left by
    // destroyed clones are filled before the end of the table.
    for (std::size_t i = 0; i < clones(s).size(); ++i) {
        const Clone& c = clones(s)[i];
        if (c.inUse && c.owner == slot) ++owned;
        if (!c.inUse && free < 0) free = static_cast<int>(i);
    }
    // Tested before the room, so a user with three clones hears about the limit even if the room
    // he named does not exist.
    if (owned >= maxClones) {
        sendTo(s, "You are only allowed " + std::to_string(maxClones) + " clones\r\n", slot);
        return;
    }
    const std::string roomName = s.rooms[room].name;
    // Room 0 is findRoom's answer for no match. It is excluded here so that the name of entry 0 is
    // not taken for a real room; the refusal itself follows further down.
    if (room != 0 && cloneIn(s, slot, roomName) >= 0) {
        sendLine(s, slot, "You already have a clone in the " + roomName);
    } else if (free < 0) {
        sendTo(s, "Unable to make clone object\r\n", slot);
    } else if (room == 0) {
        sendTo(s, "There is no such room\r\n", slot);
    } else {
        Clone& c = clones(s)[free];
        c.inUse = true;
        c.owner = slot;
        c.room = roomName;
        c.roomIndex = room;
        const std::string name = s.users[slot].name;
        writeRoomExcept(s, roomName, "~FMA clone of " + name + " appears before you\r\n", name);
        sendLine(s, slot, "~FMYou create a clone in the " + roomName);
    }
}

// The room named by the first word, where the user must have a clone; 0 once
// he has been told why not.
int roomOfOwnClone(Server& s, int slot, const std::string& args) {
    const int room = findRoom(s, splitWordsOf(args)[0]);
    if (room == 0) {
        sendTo(s, "There is no such room\r\n", slot);
        return 0;
    }
    if (cloneIn(s, slot, s.rooms[room].name) < 0) {
        sendLine(s, slot, "You do not have a clone in the " + s.rooms[room].name);
        return 0;
    }
    return room;
}

void cmdDestroy(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendTo(s, "Usage: destroy <room>\r\n", slot);
        return;
    }
    const int room = roomOfOwnClone(s, slot, call.args);
    if (room == 0) return;
    const std::string roomName = s.rooms[room].name;
    // Cannot be -1, since roomOfOwnClone has just found a clone of this user in the same room.
    const int clone = cloneIn(s, slot, roomName);
    // Cleared first, so that the owner does not hear his own clone go.
    clones(s)[clone] = Clone{false, 0, "", 0};
    const std::string name = s.users[slot].name;
    writeRoomExcept(s, roomName, "~FMA clone of " + name + " vanishes\r\n", name);
    sendLine(s, slot, "~FMYou destroy your clone in the " + roomName);
}

// Serves both csay and cemote; says picks the usage text and the wording. For a user Bob, "csay
// hall hello there" gives "Clone of Bob says: hello there", and "cemote hall waves" gives "Clone
// of Bob waves".
void cloneSpeech(Server& s, int slot, const std::string& args, bool says) {
    if (s.users[slot].muzzled) {
        sendTo(s, "You are muzzled and can not do this\r\n", slot);
        return;
    }
    // Two words are the least that can hold a room and a message. This also ensures that
    // roomOfOwnClone has a first word to take.
    if (wordCount(args) < 2) {
        sendTo(s, says ? "Usage: csay <room> <message>\r\n" : "Usage: cemote <room> <emotion>\r\n",
               slot);
        return;
    }
    const int room = roomOfOwnClone(s, slot, args);
    if (room == 0) return;
    const std::string roomName = s.rooms[room].name;
    const std::string name = s.users[slot].name;
    const std::string line = "Clone of " + name + (says ? " says: " : " ") + afterFirstWord(args);
    writeRoomExcept(s, roomName, line + "\r\n", name);
    addReview(s, line, room);
}

void cmdCsay(Server& s, int slot, const CommandCall& call) {
    cloneSpeech(s, slot, call.args, true);
}

void cmdCemote(Server& s, int slot, const CommandCall& call) {
    cloneSpeech(s, slot, call.args, false);
}

void cmdMyclones(Server& s, int slot, const CommandCall&) {
    std::string text = "~FRYou have clones in:\r\n";
    int rows = 0;
    for (const Clone& c : clones(s)) {
        if (!c.inUse || c.owner != slot) continue;
        // rows picks the alternating colour and, after the loop, tells whether anything was
        // listed.
        text += std::string("     ") + rowColour(rows++) + c.room + "~RS\r\n";
    }
    sendTo(s, rows == 0 ? "You have no active clones\r\n" : text, slot);
}

void cmdAllclones(Server& s, int slot, const CommandCall&) {
    std::string text = "~FRThere are clones in:~RS\r\n";
    int rows = 0;
    for (const Clone& c : clones(s)) {
        if (!c.inUse) continue;
        const std::string& owner = s.users[c.owner].name;
        text += std::string("     ") + rowColour(rows++) + padText(owner, 11) + c.room + "~RS\r\n";
    }
    if (rows == 0)
        sendTo(s, "There are no active clones\r\n", slot);
    else
        sendPieces(s, text, slot);
}

} // namespace

std::vector<Clone>& clones(Server& s) {
    return featureState<CloneTable>(s).clones;
}

const std::vector<Clone>& clones(const Server& s) {
    static const std::vector<Clone> none;
    // A const server cannot be given a table here, so when there is none a shared empty list is
    // returned and callers can loop without a test.
    const CloneTable* table = findFeatureState<CloneTable>(s);
    return table ? table->clones : none;
}

void registerCloneEvents(Server& s) {
    s.hooks.events.roomHears.push_back(relayToCloneOwners);
    // roomPresence holds a single handler, so this assignment replaces an earlier one, whereas
    // roomHears is a list to which the relay is added.
    s.hooks.events.roomPresence = clonesIn;
}

void sizeClones(Server& s) {
    // Grows only when every entry is in use: with three taken, a fourth free one is appended.
    // Callers must not hold a reference to an entry across this call.
    for (const Clone& c : clones(s))
        if (!c.inUse) return;
    clones(s).push_back(Clone{});
}

constexpr CommandRow cloneCommands[] = {
    {"clone", 3, cmdClone},   {"destroy", 3, cmdDestroy},   {"csay", 3, cmdCsay},
    {"cemote", 3, cmdCemote}, {"myclones", 3, cmdMyclones}, {"allclones", 3, cmdAllclones},
};

void registerCloneCommands(Server& s) {
    addCommands(s, cloneCommands);
}
