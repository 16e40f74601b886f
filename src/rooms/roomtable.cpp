/*
 * Turns the manifest Rooms/Rooms.S into the table s.rooms and finds rooms in it by name. Entry 0
 * is set up in code as the Jail, and the manifest's rooms follow from entry 1, the first of them
 * being the main room. loadRooms sizes and clears the table itself before it reads, so it can run
 * again on a filled one. Spare entries keep an empty name and stand after the named ones.
 */
#include "rooms/roomtable.h"

#include <algorithm>

#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

enum class Mode { none, settings, exits };

std::string manifestPath(const Server& s) {
    return dataPath(s, "Rooms/Rooms.S");
}

// A line that does not parse as a setting, or has an unknown key, is skipped. Any access value
// other than PRIVATE or STAFF means public.
void readSetting(Room& room, std::string_view line) {
    auto setting = parseSetting(line);
    if (!setting) return;
    const auto& [key, value] = *setting;
    if (key == "access") {
        const std::string access = toUpper(value);
        room.accessType =
            access == "PRIVATE" ? accessPrivate : (access == "STAFF" ? accessStaff : accessPublic);
    } else if (key == "fixed") {
        room.fixed = isYes(value);
    }
}

} // namespace

void countRoomLines(Server& s) {
    auto lines = readLines(manifestPath(s));
    // An upper bound, as each room takes at least one line: 10 lines give 12 entries. Without a
    // manifest there are still two, so entries 0 and 1 exist.
    s.rooms.resize(lines ? lines->size() + 2 : 2);
}

bool loadRooms(Server& s) {
    setStatus(s, "Loading rooms");
    countRoomLines(s);
    // resize keeps the entries already there, so they are reset by hand.
    for (auto& room : s.rooms) room = Room{};
    s.rooms[0].name = "Jail";
    s.rooms[0].accessType = accessStaff;
    s.rooms[0].fixed = true;

    const std::string folder = dataPath(s, "Rooms");
    if (!dirExists(folder)) makeDir(folder);
    auto lines = readLines(manifestPath(s));
    if (!lines) {
        logEvent(s, "~FRRoom manifest file not found");
        // A missing manifest does not stop the program; the Jail is then the only named room.
        return true;
    }

    Mode mode = Mode::none;
    size_t next = 1;
    size_t i = 0;
    while (i < lines->size()) {
        const std::string header = trim(replaceAll((*lines)[i++], "\t", ""));
        if (!startsWith(header, "[ROOM ")) continue;
        // "[ROOM Bar]" has "Bar]" as its second word; dropping the bracket leaves "Bar".
        const std::string name = dropLastChar(splitWordsOf(header)[1]);
        if (name.empty()) {
            if (s.platform.console)
                s.platform.console->messageBox("Invalid room name in Rooms.S", "Fenmarrow Error");
            return false;
        }
        // Must come before the reference below is taken, since growing the table can move its
        // entries.
        if (next >= s.rooms.size()) s.rooms.resize(next + 1);
        Room& room = s.rooms[next++];
        room.name = name;
        size_t exit = 0;
        while (i < lines->size()) {
            const std::string line = replaceAll(trim((*lines)[i++]), "\t", "");
            if (line == "[END ROOM]") break;
            if (line == "[Settings]") {
                mode = Mode::settings;
            } else if (line == "[Exits]") {
                mode = Mode::exits;
                exit = 0;
            } else if (mode == Mode::settings) {
                readSetting(room, line);
            } else if (mode == Mode::exits && exit < room.exits.size()) {
                // Only 31 exits fit a room; further exit lines are ignored.
                room.exits[exit++] = line;
                room.exitList += " " + line;
            }
        }
        // Removes the space in front of the first exit. For a room without exits, min turns npos
        // into the length 0 and the list stays empty.
        room.exitList = room.exitList.substr(
            std::min(room.exitList.find_first_not_of(' '), room.exitList.size()));
    }
    return true;
}

std::string mainRoomName(const Server& s) {
    return s.rooms.size() > 1 ? s.rooms[1].name : "";
}

int roomIndexOf(const Server& s, const std::string& roomName) {
    // The test for an empty name keeps "" from matching a spare, unnamed entry.
    for (std::size_t i = 0; i < s.rooms.size(); ++i)
        if (!roomName.empty() && s.rooms[i].name == roomName) return static_cast<int>(i);
    return findRoom(s, roomName);
}
