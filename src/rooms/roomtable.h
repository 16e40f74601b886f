// The room table, built from Rooms/Rooms.S.
#pragma once

#include <string>

struct Server;

void countRoomLines(Server& s);
// False when a room header is invalid (the caller ends the program).
bool loadRooms(Server& s);
// Name of room 1, the main room ("" when the manifest named none).
std::string mainRoomName(const Server& s);
// Index of the room a user stands in: the entry of exactly that name, else the
// first whose name begins with it (as findRoom), so that a room named as the
// beginning of an earlier one keeps its own review buffer.
int roomIndexOf(const Server& s, const std::string& roomName);
