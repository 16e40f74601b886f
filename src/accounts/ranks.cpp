/*
 * Keeps the rank table in s.rankNames, where the position of a name is its level: the first name
 * in the file is level 0. The lookups in both directions read that list, so loadRanks has to run
 * before them.
 */
#include "accounts/ranks.h"

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

bool loadRanks(Server& s) {
    setStatus(s, "Loading ranks");
    auto lines = readLines(dataPath(s, "Misc/Ranks.S"));
    if (!lines) {
        if (s.platform.console)
            s.platform.console->messageBox("Cannot find Misc\\Ranks.S", "Fenmarrow");
        return false;
    }
    s.rankNames.clear();
    for (const auto& line : *lines) {
        // Blank lines are dropped and take up no level, and a longer name is cut to 10 bytes.
        std::string name = trim(line);
        if (!name.empty()) s.rankNames.push_back(name.substr(0, 10));
    }
    return true;
}

int highestLevel(const Server& s) {
    // An empty table gives -1, so rankName then returns "" for any level.
    return static_cast<int>(s.rankNames.size()) - 1;
}

int levelOfRank(const Server& s, std::string_view name) {
    for (size_t i = 0; i < s.rankNames.size(); ++i)
        if (equalsNoCase(s.rankNames[i], name)) return static_cast<int>(i);
    return -1;
}

std::string rankName(const Server& s, int level) {
    if (level < 0 || level > highestLevel(s)) return "";
    return s.rankNames[level];
}
