// The clone table: listening posts that staff leave in other rooms.
#pragma once

#include <string>
#include <vector>

struct Server;

struct Clone {
    bool inUse = false;
    int owner = 0;    // slot of the clone's owner
    std::string room; // name of the room the clone stands in
    int roomIndex = -1;
};

// The table, with the three free entries a server starts with.
std::vector<Clone>& clones(Server& s);
const std::vector<Clone>& clones(const Server& s);
// Makes sure the clone table has a free entry, growing it by one at the end.
void sizeClones(Server& s);
// What a room hears reaches the owners of the clones in it; a look at the
// room shows them.
void registerCloneEvents(Server& s);
