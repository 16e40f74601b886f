// The commands by which users talk: to their room, to one user, to everyone,
// behind someone's back, in thought bubbles and with pictures.
#include <optional>

#include "commands/commands.h"
#include "core/columns.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/gmcp.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

// The ASCII BEL control character, which many terminals answer with a beep. Wake puts it after its
// text, bbcast before it.
const char* const bell = "\x07";

// Sends the refusal itself and returns true, so a caller only has to return. Shout and semote pass
// their own wording; the other callers take the default.
bool refuseMuzzled(Server& s, int slot,
                   const char* message = "You are muzzled and can not do this") {
    if (!s.users[slot].muzzled) return false;
    sendLine(s, slot, std::string(message));
    return true;
}

bool noWords(std::string_view text) {
    return wordCount(text) < 1;
}

// The verb comes from the last one or two characters, a later match replacing an earlier one.
// "Ready?" gives asks, "bye ;)" gives winks, and an ending that matches nothing leaves says. Each
// verb ends in a single s, which cmdSay relies on when it cuts that letter off.
std::string speechVerb(std::string_view text) {
    std::string verb = "says";
    if (!text.empty() && text.back() == '?') verb = "asks";
    if (!text.empty() && text.back() == '!') verb = "exclaims";
    // The size is unsigned, so for a shorter text size() - 2 would wrap to a huge position and
    // substr would throw.
    if (text.size() >= 2) {
        const std::string_view tail = text.substr(text.size() - 2);
        if (tail == ":)" || tail == "=)") verb = "smiles";
        if (tail == ";)") verb = "winks";
        if (tail == ":(") verb = "frowns";
    }
    return verb;
}

// The room's review buffer keeps the speaker's own name, even for a shadow.
void review(Server& s, const std::string& room, const std::string& text) {
    addReview(s, text, roomIndexOf(s, room));
}

// One remark takes up to three forms: the room gets "heard", the speaker gets a line beginning
// with "You", and the review buffer gets "spoken".
void cmdSay(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    if (call.args.empty()) {
        sendLine(s, slot, "Usage: say <text>");
        return;
    }
    const UserSlot& u = s.users[slot];
    const std::string verb = speechVerb(call.args);
    const std::string spoken = "~FG" + u.name + " " + verb + ": ~RS" + call.args;
    // The two strings differ only for an invisible speaker, whose name gives way to "A shadow" in
    // what the room reads.
    const std::string heard = u.visible ? spoken : "~FGA shadow " + verb + ": ~RS" + call.args;
    // Name and room are copied because u refers to the live slot, and a write can find a
    // connection dead and free its slot. Nothing after these copies reads u.
    const std::string name = u.name;
    const std::string room = u.room;
    // This has to be a named local, so that it exists until the function returns and spans the
    // writes below. A temporary would be gone at the end of its own statement.
    const ChannelScope channel(s, "say", name);
    writeRoomExcept(s, room, heard + "\r\n", name);
    // Cutting the final s turns the third person into the second: "exclaims" becomes "You
    // exclaim".
    sendLine(s, slot, "~FGYou " + verb.substr(0, verb.size() - 1) + ":~RS " + call.args);
    review(s, room, spoken);
}

void cmdEmote(Server& s, int slot, const CommandCall& call) {
    std::string text = call.args;
    // Only one leading mark is removed, so ";;waves" goes on as ";waves".
    if (!text.empty() && (text[0] == ';' || text[0] == ':')) text.erase(0, 1);
    if (text.empty()) {
        sendLine(s, slot, "Emote what?");
        return;
    }
    // Only the first eight characters are examined; substr shortens the range for a shorter text.
    // Three spaces alone are refused, while seven spaces followed by a letter pass.
    if (text.substr(0, 8).find_first_not_of(' ') == std::string::npos) {
        sendLine(s, slot, "So, erm... Whats with all the spaces?");
        return;
    }
    // A possessive joins the name directly: for a user Ann, "'s dog barks" reads "Ann's dog
    // barks". Other text gets the space that parts it from the name.
    if (!startsWith(text, "'s")) text.insert(0, " ");
    const UserSlot& u = s.users[slot];
    const std::string done = u.name + text;
    const std::string room = u.room;
    const ChannelScope channel(s, "emote", u.name);
    // Nobody is left out of this write, so the actor gets no separate line as he does in cmdSay.
    writeRoom(s, room, (u.visible ? done : "A shadow" + text) + "\r\n");
    review(s, room, done);
}

void cmdTell(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    const std::string target = matchUserName(s, call.words[1]);
    // The arguments do not include the command word, so two words are the least that hold a
    // recipient and a message.
    if (wordCount(call.args) < 2) {
        sendLine(s, slot, "Usage: tell <user> <message>");
        return;
    }
    if (!isOnline(s, target)) {
        sendLine(s, slot, "That user is currently not online");
        return;
    }
    const std::string teller = s.users[slot].name;
    if (equalsNoCase(target, teller)) {
        sendLine(s, slot, "Talking to yourself again?");
        return;
    }
    // Takes the recipient off the front: "ann see you" leaves "see you".
    const std::string message = afterFirstWord(call.args);
    const ChannelScope channel(s, "tell", teller);
    // The text for sendTo carries its own line end, while sendLine is handed the bare line.
    sendTo(s, "~FT" + teller + " tells you: ~RS" + message + "\r\n", findUser(s, target));
    sendLine(s, slot, "~FTYou tell " + properCase(target) + ": ~RS" + message);
}

// A remark addressed to one user but written to the whole room, the target included. The speaker
// is left out of the write and gets his own version.
void cmdSayto(Server& s, int slot, const CommandCall& call) {
    const std::string target = matchUserName(s, call.words[1]);
    const std::string message = afterFirstWord(call.args);
    if (!isOnline(s, target)) {
        sendLine(s, slot, "User is not online at the moment");
        return;
    }
    // Looked up only after isOnline has accepted the name, since the result is used as an index at
    // once.
    const int other = findUser(s, target);
    const std::string speaker = s.users[slot].name;
    const std::string room = s.users[slot].room;
    if (s.users[other].room != room) {
        sendLine(s, slot, target + " is not in this room");
        return;
    }
    const ChannelScope channel(s, "say", speaker);
    writeRoomExcept(s, room, "~FT" + speaker + " says (to " + target + "): ~RS" + message + "\r\n",
                    speaker);
    sendLine(s, slot, "~FTYou say to " + target + ": ~RS" + message);
}

// A private emote: both users read the actor's name followed by the message. The tag in front
// differs, showing the actor whom it went to and telling the target that it is private.
void cmdPemote(Server& s, int slot, const CommandCall& call) {
    const std::string target = matchUserName(s, call.words[1]);
    if (wordCount(call.args) < 2) {
        sendLine(s, slot, "Usage: pemote <user> <message>");
        return;
    }
    if (!isOnline(s, target)) {
        sendLine(s, slot, "User is not online at the moment");
        return;
    }
    const std::string actor = s.users[slot].name;
    const std::string message = afterFirstWord(call.args);
    // Opened under the same channel word as cmdTell, as this too passes between two users.
    const ChannelScope channel(s, "tell", actor);
    sendLine(s, slot, "~FG(=>" + target + ")~RS " + actor + " " + message);
    sendTo(s, "~FG(Private)~RS " + actor + " " + message + "\r\n", findUser(s, target));
}

void cmdMutter(Server& s, int slot, const CommandCall& call) {
    const std::string target = matchUserName(s, call.words[1]);
    if (wordCount(call.args) < 2) {
        sendLine(s, slot, "Usage: mutter <user> <message>");
        return;
    }
    if (!isOnline(s, target)) {
        sendLine(s, slot, "User is not online at the moment");
        return;
    }
    const std::string actor = s.users[slot].name;
    if (equalsNoCase(target, actor)) {
        sendLine(s, slot,
                 "Talking about yourself behind your own back is rather silly, is it not?");
        return;
    }
    const std::string room = s.users[slot].room;
    // The target must share the room, as otherwise there would be nobody there to keep the remark
    // from.
    if (s.users[findUser(s, target)].room != room) {
        sendLine(s, slot, target + " is not in this room");
        return;
    }
    // The name left out is the target's and not the actor's, so the actor reads the same line as
    // the rest of the room and needs no copy of his own.
    writeRoomExcept(s, room,
                    "~FT" + actor + " mutters: ~RS" + afterFirstWord(call.args) +
                        " ~FY(To all but ~OL" + target + "~RS~FY)~RS\r\n",
                    target);
}

void cmdShout(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot, "You are muzzled and cannot shout")) return;
    if (call.args.empty()) {
        sendLine(s, slot, "Usage: shout <message>");
        return;
    }
    const std::string name = s.users[slot].name;
    const ChannelScope channel(s, "shout", name);
    writeRoomExcept(s, "", "~OL" + name + " shouts: ~RS" + call.args + "\r\n", name);
    sendLine(s, slot, "~OLYou shout: ~RS" + call.args);
}

void cmdSemote(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot, "You are muzzled and cannot shout emotes")) return;
    if (noWords(call.args)) {
        sendLine(s, slot, "Usage: semote <emotion>");
        return;
    }
    // Emotes to everyone use the same channel word as cmdShout.
    const ChannelScope channel(s, "shout", s.users[slot].name);
    writeRoom(s, "", "~OL!!~RS " + s.users[slot].name + " " + call.args + "\r\n");
}

void cmdSing(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    if (call.args.empty()) {
        sendLine(s, slot, "Usage: sing <lyrics>");
        return;
    }
    const UserSlot& u = s.users[slot];
    writeRoom(s, u.room, "~FG" + u.name + " sings: ~FTo/~ ~RS" + call.args + "~FT o/~\r\n");
}

void cmdThink(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    if (noWords(call.args)) {
        sendLine(s, slot, "Usage: think <thought>");
        return;
    }
    const std::string name = s.users[slot].name;
    // The ~RS before the bracket ends any colour that the thought itself switched on.
    writeRoomExcept(s, s.users[slot].room, name + " thinks .oO( " + call.args + " ~RS)\r\n", name);
    sendTo(s, "You think .oO( " + call.args + " ~RS)\r\n", slot);
}

void cmdShow(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    if (noWords(call.args)) {
        sendLine(s, slot, "Usage: show <text>");
        return;
    }
    writeRoom(s, s.users[slot].room, "~OL~FTType--> ~RS" + call.args + "\r\n");
}

// Echo checks its text and shows it to nobody.
void cmdEcho(Server& s, int slot, const CommandCall& call) {
    if (refuseMuzzled(s, slot)) return;
    if (noWords(call.args)) sendLine(s, slot, "Usage: echo <text>");
}

void cmdWake(Server& s, int slot, const CommandCall& call) {
    const std::string whole = matchUserName(s, call.args);
    const std::string target = matchUserName(s, call.words[1]);
    if (refuseMuzzled(s, slot)) return;
    // The whole argument is resolved only for this count; the user who is woken comes from its
    // first word.
    if (wordCount(whole) != 1) {
        sendLine(s, slot, "Usage: wake <username>");
        return;
    }
    if (!isOnline(s, target)) {
        sendLine(s, slot, "That user is not online");
        return;
    }
    const std::string actor = s.users[slot].name;
    if (equalsNoCase(target, actor)) {
        sendLine(s, slot, "You cannot wake yourself");
        return;
    }
    sendTo(s, "~BR~OL~FWFrom: " + actor + " >>>WAKE UP<<<" + bell + "\r\n", findUser(s, target));
    sendLine(s, slot, "Wake up call sent");
}

// Broadcasts reach every logged-on user, even one writing in the line editor.
void broadcast(Server& s, int slot, const std::string& args, bool withBell) {
    if (refuseMuzzled(s, slot)) return;
    if (noWords(args)) {
        sendLine(s, slot, withBell ? "Usage: bbcast <message>" : "Usage: bcast <message>");
        return;
    }
    // Colour codes are turned into output once, ahead of the loop, and every recipient is sent
    // that same finished text.
    const std::string rendered = renderColours(std::string(withBell ? bell : "") +
                                               "~OL~FR--< ~RS~OL" + args + "~OL~FR >--\r\n");
    // Slots are counted from 1 up to and including slotCount, as slot 0 is the scratch slot. A
    // connection whose stage is not past stageRetype is passed over.
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].stage > stageRetype) sendRendered(s, rendered, i);
}

// The stored picture of that name, matched without regard to case as the
// folder's own file names may be written in any case.
std::optional<std::vector<std::string>> pictureLines(const Server& s, const std::string& name) {
    // An empty name is treated like an unknown one, and showPicture answers both with the list of
    // pictures.
    if (name.empty()) return std::nullopt;
    const std::string folder = dataPath(s, "Pictures");
    // The extension is added to the typed name before comparing, so "cat" finds Cat.txt. If
    // several files differ only in case, the first one listed is taken.
    for (const std::string& file : listFiles(folder, ".txt"))
        if (equalsNoCase(file, name + ".TXT")) return readLines(folder + "/" + file);
    return std::nullopt;
}

void listPictures(Server& s, int slot) {
    const std::vector<std::string> files = listFiles(dataPath(s, "Pictures"), ".txt");
    if (files.empty()) {
        sendLine(s, slot, "There are no pictures on this server");
        return;
    }
    std::vector<std::string> names;
    // Removes the four characters of the extension. A file called just ".txt" would leave an empty
    // name and is skipped, which is why the list is tested for emptiness a second time.
    for (const std::string& file : files)
        if (file.size() > 4) names.push_back(file.substr(0, file.size() - 4));
    if (names.empty()) {
        sendLine(s, slot, "No pictures were found");
        return;
    }
    sortStrings(names);
    std::string text = boxLine("Available Pictures", "~FR", "~FG", "~FY") + "~FT";
    int rows = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += padText(names[i], 14);
        // Five names padded to 14 make a row of 70 columns. The count goes up before its parity is
        // read, so the first row ends by setting ~RS for the second, the second sets ~FT for the
        // third, and so on.
        if ((i + 1) % 5 == 0) text += ++rows % 2 ? "\r\n~RS" : "\r\n~FT";
        // Tested after each name, so a long list leaves in several pieces, each a little over 725
        // characters.
        if (text.size() > 725) {
            sendTo(s, text, slot);
            text.clear();
        }
    }
    text += "\r\n\r\n";
    sendTo(s, text, slot);
}

// Serves both picture and preview; toRoom decides whether the lines go to the actor's room or only
// to him.
void showPicture(Server& s, int slot, const std::string& args, bool toRoom) {
    if (hasBadPasswordChars(args)) {
        sendLine(s, slot, "Illegal picture name");
        return;
    }
    const auto lines = pictureLines(s, args);
    if (!lines) {
        listPictures(s, slot);
        return;
    }
    // Copied, so that all pieces go to the room where the picture was begun.
    const std::string room = s.users[slot].room;
    auto send = [&](const std::string& text) {
        if (toRoom)
            writeRoom(s, room, text);
        else
            sendTo(s, text, slot);
    };
    std::string text;
    if (toRoom) text = "~BB~FT " + s.users[slot].name + " shows a picture to the room ~RS\r\n\r\n";
    for (const std::string& line : *lines) {
        text += line + "\r\n";
        // Only whole lines are gathered, so no line is split between two pieces. In a preview with
        // lines of 78 characters, 80 with the line end, nine make 720 and wait; the tenth makes
        // 800 and sends them.
        if (text.size() >= 726) {
            send(text);
            text.clear();
        }
    }
    // Sends what is left over, and nothing when the last line has just completed a piece.
    if (!text.empty()) send(text);
}

// A table handler takes only server, slot and call, so these thin wrappers supply the extra flag.
void cmdBcast(Server& s, int slot, const CommandCall& call) {
    broadcast(s, slot, call.args, false);
}
void cmdBbcast(Server& s, int slot, const CommandCall& call) {
    broadcast(s, slot, call.args, true);
}
void cmdPicture(Server& s, int slot, const CommandCall& call) {
    showPicture(s, slot, call.args, true);
}
void cmdPreview(Server& s, int slot, const CommandCall& call) {
    showPicture(s, slot, call.args, false);
}

// Drops a connection that has not logged on. It is named by slot number, and a slot not in use
// gets the same reply as a logged-on user.
void cmdClearline(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Ussage: clearline <line>");
        return;
    }
    // Must come before the conversion, as std::stoi throws on text that does not start with a
    // number.
    if (hasNonDigits(call.args)) {
        sendLine(s, slot, "Enter a line ~FYnumber~RS only");
        return;
    }
    // Leading zeros aside, a number longer than any slot number is out of range.
    const std::size_t first = call.args.find_first_not_of('0');
    // "000" has no other digit to start from and becomes "0", which is refused below.
    const std::string digits = first == std::string::npos ? "0" : call.args.substr(first);
    const int line = digits.size() > 6 ? 0 : std::stoi(digits);
    if (line == 0 || line > slotCount(s)) {
        sendLine(s, slot, "Invalid line");
        return;
    }
    if (!s.users[line].inUse || s.users[line].stage >= stageLoggedOn) {
        sendLine(s, slot, "You cannot clear the line of a logged in user");
        return;
    }
    sendLine(s, slot, "Clearing line " + std::to_string(line));
    sendLine(s, line, "Your line is being cleared");
    // Sending the notice may already have freed the slot, so its state is read again.
    if (s.users[line].inUse) dropConnection(s, line, LeaveReason::removedByStaff);
}

} // namespace

// At namespace scope the rows live as long as the program, so pointers to them stay valid after
// registration.
constexpr CommandRow speechCommands[] = {
    {"say", 0, cmdSay},         {"emote", 0, cmdEmote},     {"tell", 1, cmdTell},
    {"sayto", 1, cmdSayto},     {"pemote", 1, cmdPemote},   {"mutter", 2, cmdMutter},
    {"shout", 2, cmdShout},     {"semote", 2, cmdSemote},   {"sing", 2, cmdSing},
    {"think", 2, cmdThink},     {"show", 2, cmdShow},       {"echo", 2, cmdEcho},
    {"wake", 2, cmdWake},       {"bcast", 3, cmdBcast},     {"bbcast", 4, cmdBbcast},
    {"picture", 3, cmdPicture}, {"preview", 3, cmdPreview}, {"clearline", 4, cmdClearline},
};

// The handlers have internal linkage, so other source files reach them through the rows handed
// over here.
void registerSpeechCommands(Server& s) {
    addCommands(s, speechCommands);
}
