// The swear list and the filter every typed line passes through.
#pragma once

#include <string>

struct Server;

void loadSwears(Server& s);
// The line to use: unchanged, starred, or refusedLine when it is refused.
std::string filterSwears(const Server& s, const std::string& line);
extern const std::string refusedLine;
