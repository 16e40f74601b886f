// The rank table: display names of the levels, read from Misc/Ranks.S.
#pragma once

#include <string>
#include <string_view>

struct Server;

// False when Misc/Ranks.S is missing (the caller ends the program).
bool loadRanks(Server& s);
int highestLevel(const Server& s);
// Level of a rank name, compared without regard to case; -1 when none.
int levelOfRank(const Server& s, std::string_view name);
// The display name of a level; "" for a level outside the table.
std::string rankName(const Server& s, int level);
