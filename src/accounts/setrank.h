// The operator's way to a first staff account: "fenmarrow -setrank NAME LEVEL".
#pragma once

#include <string>
#include <string_view>

struct Server;

struct SetRankResult {
    bool done = false;
    std::string message; // what the operator is told, done or not
};

// Sets the level of a stored account that is not logged on. The level is a
// number of the rank table or a rank name.
SetRankResult setStoredRank(Server& s, std::string_view name, std::string_view level);
