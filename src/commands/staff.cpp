// Staff powers: ranks, removal, muzzles, visibility, arrest and moving users.
#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/gmcp.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"
#include "rooms/roomtable.h"

namespace {

// Loads an absent account into the scratch slot, fresh, so that nothing a
// previous borrower left there leaks into it. False when there is no file.
bool loadScratch(Server& s, const std::string& name) {
    // The name has to be set after the reset and before the load, because loadUser is told only
    // the slot number and not whose account to read.
    s.users[0] = UserSlot{};
    s.users[0].name = name;
    return loadUser(s, 0, true);
}

// Who is acting, copied: the console acts from the scratch slot, which the
// load of an absent target overwrites.
struct Actor {
    // These are the values at the moment of copying; a later change to the slot does not show
    // here.
    int slot;
    std::string name;
    int rank;
};

// Call this before loadScratch. For an actor in slot 0, a later call would return the target's own
// name and rank, and the rank test would compare the target with himself.
Actor actorOf(const Server& s, int slot) {
    return {slot, s.users[slot].name, s.users[slot].rank};
}

// The target of the muzzle and visibility commands: words(1) resolved, or ""
// when the whole argument does not resolve to one name.
std::string resolvedTarget(const Server& s, const CommandCall& call) {
    // The entire argument is judged first, then only its first word is resolved and returned.
    // Callers take the empty string as the sign to print their usage line.
    if (wordCount(matchUserName(s, call.args)) != 1) return "";
    return matchUserName(s, call.words[1]);
}

// A live target and an absent one share the second half. findUser gives 0 for someone not online,
// and slot 0 is where loadScratch puts his account, so s.users[target] is the right record either
// way.
void cmdPromote(Server& s, int slot, const CommandCall& call) {
    const std::string name = call.words[1];
    // sendLine returns nothing, so a void handler can send its reply and leave in one statement.
    if (name.empty() || wordCount(call.args) != 1)
        return sendLine(s, slot, "Usage: promote <user>");
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const Actor actor = actorOf(s, slot);
    const int top = highestLevel(s);
    const int target = findUser(s, name);
    if (target != 0) {
        if (target == slot) return sendLine(s, slot, "You cannot promote yourself");
        // An actor of rank 3 may raise a user from 2 to 3 but no further, since the two are then
        // equal.
        if (s.users[target].rank >= actor.rank)
            return sendLine(s, slot, "You cannot promote a user of equal or greater rank");
        // Keeps the increment below from carrying a rank past highestLevel.
        if (s.users[target].rank >= top) return;
    } else {
        // After this call slot 0 holds the target, so the replies go to actor.slot and the tests
        // use actor.rank instead of reading the actor's slot again.
        if (!loadScratch(s, name)) return sendLine(s, actor.slot, "There is no such beast");
        if (s.users[0].rank >= actor.rank)
            return sendLine(s, actor.slot, "You cannot promote a user of equal or greater rank");
        if (s.users[0].rank >= top) return;
    }
    UserSlot& u = s.users[target];
    ++u.rank;
    // Copied while the slot surely still holds the target, as a write further down may free it.
    const std::string targetName = u.name;
    const std::string newRank = rankName(s, u.rank);
    const std::string history = "~FG~OLPROMOTED~RS by " + actor.name + " to " + newRank;
    const std::string logLine =
        "~FB" + actor.name + "~RS promoted ~FB" + targetName + "~RS to ~FM" + newRank;
    // The new rank of an absent user exists only in the scratch slot until it is saved, so that
    // happens before anything else can borrow the slot. No announcement is made on this path.
    if (target == 0) {
        saveUser(s, u);
        appendHistory(s, targetName, history);
        logEvent(s, logLine);
        return;
    }
    logEvent(s, logLine);
    writeRoom(s, "", "~BG~FK" + actor.name + " promoted " + targetName + " to " + newRank + "\r\n");
    appendHistory(s, targetName, history);
}

// Live and absent targets are handled apart here. A live one is also told when somebody of too low
// a rank has tried, and a successful demotion is announced to others; an absent one is changed in
// the scratch slot and saved.
void cmdDemote(Server& s, int slot, const CommandCall& call) {
    const std::string name = call.words[1];
    if (name.empty() || wordCount(call.args) != 1) return sendLine(s, slot, "Usage: demote <user>");
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const Actor actor = actorOf(s, slot);
    const int target = findUser(s, name);
    if (target != 0) {
        UserSlot& u = s.users[target];
        if (target == slot) return sendLine(s, slot, "You cannot demote yourself");
        // Rank 0 is the floor, so the decrement cannot produce a negative rank.
        if (u.rank <= 0) return;
        if (u.rank >= actor.rank) {
            sendLine(s, slot, "You cannot demote a user of equal or greater rank");
            return sendLine(s, target, "~BR~FK" + actor.name + " has tried to demote you!");
        }
        --u.rank;
        const std::string targetName = u.name;
        // Looked up after the decrement, so the texts name the rank he now has: going from 3 to 2
        // gives the name of rank 2.
        const std::string newRank = rankName(s, u.rank);
        appendHistory(s, targetName, "~FR~OLDEMOTED~RS by " + actor.name + " to " + newRank);
        logEvent(s, "~FB" + actor.name + "~RS demoted " + targetName + " to " + newRank);
        writeRoom(s, "",
                  "~BR~FK" + actor.name + " demoted " + targetName + " to " + newRank + "\r\n");
        return;
    }
    if (!loadScratch(s, name)) return sendLine(s, actor.slot, "There is no such beast");
    UserSlot& u = s.users[0];
    if (u.rank >= actor.rank)
        return sendLine(s, actor.slot, "You cannot demote a user of equal or greater rank");
    if (u.rank <= 0) return sendLine(s, actor.slot, "They are about as low as they're going");
    --u.rank;
    const std::string newRank = rankName(s, u.rank);
    appendHistory(s, u.name, "~FRDEMOTED~RS by " + actor.name + " to " + newRank);
    // Until this save the lower rank of an absent user is held only in slot 0.
    saveUser(s, u);
    logEvent(s, "~FB" + actor.name + "~RS demoted " + u.name + " to ~FM" + newRank + "\r\n");
}

void cmdKill(Server& s, int slot, const CommandCall& call) {
    const std::string name = matchUserName(s, call.words[1]);
    if (call.words[1].empty() || wordCount(matchUserName(s, call.args)) != 1)
        return sendLine(s, slot, "Usage: kill <user>");
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const int target = findUser(s, name);
    // Slot 0 means not logged in. Without this return the code below would act on the scratch
    // slot.
    if (target == 0) return sendLine(s, slot, "That user is not logged in.");
    if (target == slot) return sendLine(s, slot, "Suicide is not the awnser, man.");
    const Actor actor = actorOf(s, slot);
    // The target hears of a refused attempt as well as the actor.
    if (s.users[target].rank >= actor.rank) {
        sendLine(s, slot, "You cannot kill a user of equal or greater rank");
        return sendLine(s, target, "~BR~FK" + actor.name + " has tried to kill you!");
    }
    const std::string targetName = s.users[target].name;
    // A slot can be taken by someone else once it is freed, so the number alone does not identify
    // a login. The serial is noted before the first write and compared before the drop.
    const std::uint64_t serial = s.users[target].serial;
    writeRoom(s, "",
              "~FGA beam of green light shoots from " + properCase(actor.name) +
                  "'s finger and strikes " + properCase(targetName) + ".~RS\r\n");
    logEvent(s, "~FG" + actor.name + "~RS killed ~FB" + targetName);
    appendHistory(s, targetName, "~FR~OLKILLED~RS by " + actor.name);
    // The announcement may already have found his connection dead and freed it.
    if (s.users[target].inUse && s.users[target].serial == serial)
        dropConnection(s, target, LeaveReason::removedByStaff);
    // Sent after the drop and built from the copied name, because the slot may no longer hold him.
    writeRoom(s, "", "~FG" + properCase(targetName) + " vaporizes!\r\n");
}

void cmdNuke(Server& s, int slot, const CommandCall& call) {
    const std::string name = call.words[1];
    if (name.empty() || wordCount(call.args) != 1) return sendLine(s, slot, "Usage: nuke <user>");
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    // Turning online users away means that the account judged below is the one read from file into
    // the scratch slot.
    if (isOnline(s, name)) return sendLine(s, slot, "You cannot nuke a user that is online");
    const Actor actor = actorOf(s, slot);
    // The load serves only to learn the rank; the deletion goes by name. The actor was copied just
    // before, as this may overwrite his slot.
    if (!loadScratch(s, name)) return sendLine(s, actor.slot, "There is no such beast");
    if (s.users[0].rank >= actor.rank)
        return sendLine(s, actor.slot,
                        "You cannot erase the account of a user of equal or greater rank");
    deleteUser(s, name, true);
    logEvent(s, "~FR" + actor.name + " nuked " + name);
    sendLine(s, actor.slot, "~BR~FKUser " + properCase(name) + " nuked~RS");
}

// Works on live users only and loads no account, so the actor's slot stays intact and can be read
// directly without an Actor copy.
void setMuzzle(Server& s, int slot, const CommandCall& call, bool muzzle) {
    const std::string name = resolvedTarget(s, call);
    if (name.empty())
        return sendLine(s, slot, muzzle ? "Usage: muzzle <user>" : "Usage: unmuzzle <user>");
    const int target = findUser(s, name);
    if (target == 0) return sendLine(s, slot, "There is no such beast");
    if (target == slot)
        return sendLine(s, slot,
                        muzzle
                            ? "Self-discipline is good but don't you think this is going a little "
                              "too far?"
                            : "Im afraid you can't unmuzzle yourself");
    UserSlot& u = s.users[target];
    // Tested before the ranks, so someone already in the wanted state is reported as such whatever
    // his rank.
    if (u.muzzled == muzzle)
        return sendLine(s, slot, u.name + (muzzle ? " is already muzzled" : " is not muzzled"));
    if (u.rank >= s.users[slot].rank)
        return sendLine(s, slot,
                        muzzle ? "You cannot muzzle a user of equal or greater rank"
                               : "You cannot unmuzzle a user of equal or greater rank");
    // This is the flag refuseMuzzled reads, so it counts from the target's next say, tell or
    // shout.
    u.muzzled = muzzle;
    // Both names are copied before any message goes out, since sending can free a slot that u
    // refers to.
    const std::string targetName = u.name;
    const std::string actorName = s.users[slot].name;
    appendHistory(s, targetName,
                  (muzzle ? "~FR~OLMUZZLED~RS by " : "~FG~OLUNMUZZLED~RS by ") + actorName);
    sendLine(s, target,
             muzzle ? "~OL~BB~FWYou have been muzzled!" : "~OL~BB~FWYou have been unmuzzled!");
    sendLine(s, slot,
             (muzzle ? "~OL~BB~FWYou have placed a muzzle on " : "~OL~BB~FWYou unmuzzled ") +
                 targetName);
}

// A table handler has no parameter for the direction, so each command fixes it in a small wrapper.
void cmdMuzzle(Server& s, int slot, const CommandCall& call) {
    setMuzzle(s, slot, call, true);
}
void cmdUnmuzzle(Server& s, int slot, const CommandCall& call) {
    setMuzzle(s, slot, call, false);
}

void cmdVisible(Server& s, int slot, const CommandCall&) {
    UserSlot& u = s.users[slot];
    if (u.visible) return sendLine(s, slot, "You are already visible");
    const std::string room = u.room;
    // The announcement gives the user's real name, in cmdInvis too. The flag matters to say and
    // emote, which write "A shadow" for a user who is not visible.
    writeRoom(s, room, u.name + " steps out from the shadows\r\n");
    s.users[slot].visible = true;
}

void cmdInvis(Server& s, int slot, const CommandCall&) {
    UserSlot& u = s.users[slot];
    if (!u.visible) return sendLine(s, slot, "You are already invisible");
    const std::string room = u.room;
    writeRoom(s, room, u.name + " steps into the shadows\r\n");
    s.users[slot].visible = false;
}

// Shared by makevis and makeinvis, with the wanted state in visible. Only a live user can be
// changed.
void forceVisibility(Server& s, int slot, const CommandCall& call, bool visible) {
    const std::string name = resolvedTarget(s, call);
    if (name.empty())
        return sendLine(s, slot,
                        visible ? "Usage: makevis <username>" : "Usage: makeinvis <username>");
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const int target = findUser(s, name);
    if (target == 0) return sendLine(s, slot, "User is not online at the moment");
    UserSlot& u = s.users[target];
    // Also covers an actor who names himself: his rank equals his own, so no separate test is
    // needed.
    if (u.rank >= s.users[slot].rank)
        return sendLine(s, slot,
                        visible
                            ? "You cannot force a user of equal or greater rank out of the shadows"
                            : "You cannot force a user of equal or greater rank into the shadows");
    if (u.visible == visible)
        return sendLine(s, slot,
                        u.name + (visible ? " is already visible" : " is already invisible"));
    u.visible = visible;
    // Announced in the target's room, which need not be the actor's.
    writeRoom(s, u.room,
              s.users[slot].name + " pushes " + u.name +
                  (visible ? " out of the shadows\r\n" : " into the shadows\r\n"));
}

void cmdMakevis(Server& s, int slot, const CommandCall& call) {
    forceVisibility(s, slot, call, true);
}
void cmdMakeinvis(Server& s, int slot, const CommandCall& call) {
    forceVisibility(s, slot, call, false);
}

// The user named by arrest and unarrest: his live slot, or 0 with his account
// loaded into the scratch slot; -1 once the actor has been told why not.
int jailTarget(Server& s, int slot, const std::string& args, const char* usage, std::string& name) {
    if (wordCount(args) != 1) {
        sendLine(s, slot, usage);
        return -1;
    }
    // Filled in only once the argument is a single word. Callers use it only when the result is
    // not -1.
    name = properCase(args);
    // The account is checked first, so a 0 from findUser can only mean an existing user who is not
    // online; an unknown name becomes -1.
    const int target = userExists(s, args) ? findUser(s, name) : -1;
    // The load runs only for an absent user, and it overwrites slot 0. Callers therefore have to
    // copy the actor before calling this function.
    if (target < 0 || (target == 0 && !loadScratch(s, name))) {
        sendLine(s, slot, "There is no such beast");
        return -1;
    }
    return target;
}

void cmdArrest(Server& s, int slot, const CommandCall& call) {
    const Actor actor = actorOf(s, slot);
    std::string name;
    const int target = jailTarget(s, slot, call.args, "Usage: arrest <user>", name);
    if (target < 0) return;
    // Refers to the live slot or to the scratch slot, so the checks and changes below are the same
    // for both.
    UserSlot& u = s.users[target];
    if (equalsNoCase(name, actor.name)) return sendLine(s, slot, "You cannot arrest yourself");
    // Besides answering the actor, this protects the stored rank: a second arrest would replace it
    // with the 0 set by the first.
    if (u.arrested) return sendLine(s, slot, name + " is already under arrest");
    if (u.rank >= actor.rank) {
        sendLine(s, slot, "You cannot arrest a user of an equal or greater rank");
        if (target != 0) sendLine(s, target, "~FR~OL" + actor.name + " tried to arrest you~RS");
        return;
    }
    // The rank has to be stored before it is cleared. A user of rank 3 ends with unarrest_lev 3
    // and rank 0, and cmdUnarrest puts the 3 back; in the opposite order the 3 would be lost.
    u.unarrest_lev = u.rank;
    u.rank = 0;
    u.arrested = true;
    // Kept for gmcpMoved, which is given the room he came from after u.room has changed.
    const std::string oldRoom = u.room;
    // Room 0 of the table serves as the jail, with a fixed name to fall back on while the table is
    // empty.
    u.room = s.rooms.empty() ? "Jail" : s.rooms[0].name;
    sendLine(s, slot, "~FM" + name + " has been placed under arrest~RS");
    // An absent user has no connection to notify, so saving the scratch slot completes the arrest.
    if (target == 0) {
        saveUser(s, s.users[0]);
        return;
    }
    writeRoomExcept(s, "", "~FM" + name + " has been arrested by " + actor.name + "~RS\r\n",
                    actor.name);
    // The state is read afresh before each step, because the announcement or the step before may
    // have freed the slot.
    if (s.users[target].inUse) gmcpMoved(s, target, oldRoom);
    // Runs look on the target's behalf, so that he sees where he now is.
    if (s.users[target].inUse) runCommand(s, "look", target, "");
}

void cmdUnarrest(Server& s, int slot, const CommandCall& call) {
    const Actor actor = actorOf(s, slot);
    std::string name;
    const int target = jailTarget(s, slot, call.args, "Usage: unarrest <user>", name);
    if (target < 0) return;
    UserSlot& u = s.users[target];
    if (equalsNoCase(name, actor.name)) return sendLine(s, slot, "You cannot unarrest yourself");
    if (!u.arrested) return sendLine(s, slot, name + " is not under arrest");
    // Undoes the arrest in matching order: the rank is read back before its stored copy is
    // cleared.
    u.rank = u.unarrest_lev;
    u.unarrest_lev = 0;
    u.arrested = false;
    const std::string oldRoom = u.room;
    // He goes to the main room, as cmdArrest does not store the room he was taken from.
    u.room = mainRoomName(s);
    sendLine(s, slot, "~FM" + name + " has been freed from arrest");
    if (target == 0) {
        saveUser(s, s.users[0]);
        return;
    }
    writeRoomExcept(s, "", "~FM~OL" + name + " has been freed from arrest\r\n", actor.name);
    if (s.users[target].inUse) gmcpMoved(s, target, oldRoom);
    if (s.users[target].inUse) runCommand(s, "look", target, "");
}

// With one word the target is brought to the actor's room, with two he is sent to the room named
// second. Both the old and the new room are told.
void cmdMove(Server& s, int slot, const CommandCall& call) {
    const int words = wordCount(call.args);
    if (words != 1 && words != 2) return sendLine(s, slot, "Usage: move <user> [room]");
    const std::string name = matchUserName(s, call.words[1]);
    if (!userExists(s, name)) return sendLine(s, slot, "There is no such beast");
    const int target = findUser(s, name);
    if (target == 0) return sendLine(s, slot, "User is not online at the moment");
    if (target == slot) return sendLine(s, slot, "You cannot move yourself");
    // As both are live users, the ranks can be compared straight from their slots.
    if (s.users[target].rank >= s.users[slot].rank)
        return sendLine(s, slot, "You cannot move a user of equal or greater rank than yourself");
    std::string room = s.users[slot].room;
    if (words == 2) {
        // Zero means no match, so room 0, the one used for arrests, cannot be chosen here.
        const int index = findRoom(s, call.words[2]);
        if (index == 0) return sendLine(s, slot, "There is no such room");
        // Takes the spelling from the room table and not the one typed.
        room = s.rooms[index].name;
    }
    const std::string targetName = s.users[target].name;
    const std::string actorName = s.users[slot].name;
    if (equalsNoCase(s.users[target].room, room))
        return sendLine(s, slot,
                        targetName + (words == 1 ? " is already here" : " is already there"));
    const std::string oldRoom = s.users[target].room;
    // Noted before the first write, as in cmdKill, to recognise this login again afterwards.
    const std::uint64_t serial = s.users[target].serial;
    sendLine(s, target, actorName + " has pulled you into the " + room);
    writeRoomExcept(s, oldRoom, "~FT" + targetName + " is pulled into the cold black night\r\n",
                    targetName);
    // Either message above may have ended the connection. Only if the same login still holds the
    // slot is its room changed; otherwise a newcomer in that slot could be moved in his place.
    const bool stillOn = s.users[target].inUse && s.users[target].serial == serial;
    if (stillOn) s.users[target].room = room;
    sendLine(s, slot, "You move " + targetName + " to the " + room);
    writeRoomExcept(s, room, "~FT" + targetName + " is thrown into the room\r\n", targetName);
    // stillOn was worked out before the last two messages, so inUse is read again here and once
    // more before the look.
    if (stillOn && s.users[target].inUse) gmcpMoved(s, target, oldRoom);
    if (stillOn && s.users[target].inUse) runCommand(s, "look", target, "");
}

} // namespace

constexpr CommandRow staffCommands[] = {
    {"promote", 3, cmdPromote},     {"demote", 4, cmdDemote}, {"kill", 3, cmdKill},
    {"nuke", 4, cmdNuke},           {"muzzle", 4, cmdMuzzle}, {"unmuzzle", 4, cmdUnmuzzle},
    {"visible", 3, cmdVisible},     {"invis", 3, cmdInvis},   {"makevis", 4, cmdMakevis},
    {"makeinvis", 4, cmdMakeinvis}, {"arrest", 3, cmdArrest}, {"unarrest", 3, cmdUnarrest},
    {"move", 3, cmdMove},
};

// Has to be called for these commands to exist, since the handlers are visible only inside this
// source file.
void registerStaffCommands(Server& s) {
    addCommands(s, staffCommands);
}
