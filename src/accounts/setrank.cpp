/*
 * Changes the rank in an account file while its user is away, for an operator who may have no
 * staff account yet. The name and level are checked first; then the account is loaded into slot 0,
 * given its new rank and written back before the answer is returned.
 */
#include "accounts/setrank.h"

#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/server.h"
#include "core/text.h"

namespace {

int levelOf(const Server& s, std::string_view level) {
    // At most three digits keeps std::stoi in range. A short number above the highest level gives
    // -1 and is not tried as a rank name, while "1234" is looked up as a name.
    if (!level.empty() && level.size() <= 3 && !hasNonDigits(level)) {
        const int n = std::stoi(std::string(level));
        return n <= highestLevel(s) ? n : -1;
    }
    return levelOfRank(s, level);
}

std::string levelsKnown(const Server& s) {
    std::string text;
    for (int i = 0; i <= highestLevel(s); ++i)
        text += (i ? ", " : "") + std::to_string(i) + " " + s.rankNames[i];
    return text;
}

} // namespace

SetRankResult setStoredRank(Server& s, std::string_view name, std::string_view level) {
    const std::string proper = properCase(name);
    // The name passes the account rule before it comes near a path.
    const std::string path = userFilePath(s, proper, ".D");
    if (path.empty() || !storedExists(s, path))
        return {false, "There is no account named " + proper};
    const int wanted = levelOf(s, level);
    if (wanted < 0)
        return {false,
                "There is no level " + std::string(level) + "; the levels are " + levelsKnown(s)};
    if (isOnline(s, proper))
        return {false, proper + " is logged on; set the level when he has left, or with "
                                ".promote"};
    if (s.users.empty()) s.users.resize(1);
    // A fresh slot, because loading only overwrites the settings found in the file and would keep
    // the rest from the last account held here.
    s.users[0] = UserSlot{};
    s.users[0].name = proper;
    if (!loadUser(s, 0, true)) return {false, "The account of " + proper + " cannot be read"};
    s.users[0].rank = wanted;
    if (!saveUserNow(s, s.users[0]))
        return {false, "The account of " + proper + " could not be written"};
    return {true, proper + " is now at level " + std::to_string(wanted) + " (" +
                      rankName(s, wanted) + ")"};
}
