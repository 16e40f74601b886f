#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

void cmdLook(Server& s, int slot, const std::string&) {
    const UserSlot& u = s.users[slot];
    const std::string roomName = u.room;
    if (s.rooms.empty()) return;
    const Room& room = s.rooms[findRoom(s, roomName)];
    std::string text = "\r\n~FTRoom: ~FG" + properCase(roomName) + "\r\n\r\n";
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
    bool anyLink = false;
    for (const NetlinkRecord& link : s.netlinks) {
        if (link.name.empty() || !equalsNoCase(link.room, roomName)) continue;
        text += anyLink ? "  " : "~FTNetlinks are: ";
        anyLink = true;
        text += link.state == linkDown          ? "~FR"
                : link.state == linkOperational ? "~FG"
                                                : "~FY";
        text += link.name;
    }
    if (anyLink) text += "\r\n\r\n";
    bool anyone = false;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& other = s.users[i];
        if (i == slot || !other.inUse || other.stage <= stageRetype) continue;
        if (!equalsNoCase(other.room, roomName)) continue;
        if (!other.visible && u.rank < other.rank) continue;
        if (!anyone) text += "~FG~OLYou can see:~RS\r\n";
        anyone = true;
        text += (other.visible ? "      " : "     ~FR*~RS") + other.name + " " + other.desc + "\r\n";
    }
    for (const Clone& c : s.clones) {
        if (!c.inUse || !equalsNoCase(c.room, roomName)) continue;
        if (!anyone) text += "~FG~OLYou can see:~RS\r\n";
        anyone = true;
        text += "      " + s.users[c.owner].name + " ~BR~FW(CLONE)\r\n";
    }
    if (!anyone) text += "~FGYou are all alone here\r\n";
    text += "\r\n";
    if (room.accessType == accessStaff)
        text += "This room is for staff access only";
    else
        text += std::string(room.fixed ? "Access is ~FRfixed~RS to " : "Access is set to ") +
                (room.accessType == accessPrivate ? "~FRPRIVATE~RS" : "~FGPUBLIC~RS");
    text += " and there are ~OL~FM" +
            std::to_string(countMessages(dataPath(s, "Rooms/" + roomName + ".B"))) +
            "~RS messages on the board.\r\n";
    text += "~OL~FGCurrent topic: ~RS" + (room.topic.empty() ? "Topic has not been set" : room.topic) +
            "\r\n";
    sendTo(s, text, slot);
}

void registerRoomCommands(Server& s) { setHandler(s, "look", cmdLook); }
