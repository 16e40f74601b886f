// Lookups over the slot and room tables and the ban lists; every name
// comparison is by upper-casing both sides.
#pragma once

#include <string>
#include <string_view>

struct Server;

int countLoggedOn(const Server& s);
int findUser(const Server& s, std::string_view name); // logged-on slot or 0
bool isOnline(const Server& s, std::string_view name);
std::string matchUserName(const Server& s, std::string_view text); // exact, then prefix
int findRoom(const Server& s, std::string_view text);              // index or 0
bool isValidName(const Server& s, std::string_view name);
// Ban lists: 0 Misc/BannedUsers.S, 1 Misc/BannedSites.S, 2 Misc/BannedNews.S.
bool isListed(const Server& s, std::string_view text, int list);
