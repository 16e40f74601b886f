/*
 * Answers who is logged on, which user or room a typed text means, and whether a name or site is
 * acceptable, by linear scans that leave the Server unchanged. Slot scans start at 1 because slot
 * 0 is scratch, so 0 can mean no user.
 */
#include "core/lookups.h"

#include "core/files.h"
#include "core/server.h"
#include "core/text.h"

int countLoggedOn(const Server& s) {
    int count = 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].stage > stageRetype) ++count;
    return count;
}

int findUser(const Server& s, std::string_view name) {
    if (name.empty()) return 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].stage > stageRetype && equalsNoCase(s.users[i].name, name)) return i;
    return 0;
}

bool isOnline(const Server& s, std::string_view name) {
    return !name.empty() && findUser(s, name) != 0;
}

std::string matchUserName(const Server& s, std::string_view text) {
    if (text.empty()) return "";
    // Exact names get a whole pass first: with Annabel in slot 1 and Ann in slot 2, "ann" gives
    // Ann.
    for (int i = 1; i <= slotCount(s); ++i)
        if (equalsNoCase(s.users[i].name, text)) return s.users[i].name;
    for (int i = 1; i <= slotCount(s); ++i)
        if (startsWithNoCase(s.users[i].name, text)) return s.users[i].name;
    return "";
}

// The first prefix match in table order wins; 0 is also the Jail's index, so callers cannot tell
// it from no match.
int findRoom(const Server& s, std::string_view text) {
    if (text.empty()) return 0;
    for (size_t i = 0; i < s.rooms.size(); ++i)
        if (startsWithNoCase(s.rooms[i].name, text)) return static_cast<int>(i);
    return 0;
}

bool isValidName(const Server& s, std::string_view name) {
    if (name.size() < 3 || name.size() > 12 || hasNonLetters(name)) return false;
    // An empty entry would be found in every name and reject them all.
    for (const auto& swear : s.swears)
        if (!swear.empty() && toUpper(name).find(toUpper(swear)) != std::string::npos) return false;
    return true;
}

bool isListed(const Server& s, std::string_view text, int list) {
    static const char* const files[3] = {"Misc/BannedUsers.S", "Misc/BannedSites.S",
                                         "Misc/BannedNews.S"};
    if (list < 0 || list > 2) return false;
    // An unreadable list matches nothing.
    auto lines = readLines(dataPath(s, files[list]));
    if (!lines) return false;
    const std::string lowered = toLower(text);
    for (const auto& line : *lines)
        if (wildcardMatch(toLower(trim(line)), lowered)) return true;
    return false;
}
