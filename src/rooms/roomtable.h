// The room table, built from Rooms/Rooms.S.
#pragma once

#include <string>

struct Server;

void countRoomLines(Server& s);
// False when a room header is invalid (the caller ends the program).
bool loadRooms(Server& s);
// Name of room 1, the main room ("" when the manifest named none).
std::string mainRoomName(const Server& s);
