// The clone table: listening posts that staff leave in other rooms.
#pragma once

struct Server;

// Makes sure the clone table has a free entry, growing it by one at the end.
void sizeClones(Server& s);
