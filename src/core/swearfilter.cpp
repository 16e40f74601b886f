/*
 * Holds the talker's list of banned words and checks a line against it, starring each match or
 * refusing the whole line, as the swear_ban setting says.
 */
#include "core/swearfilter.h"

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

const std::string refusedLine(1, '\x01');

void loadSwears(Server& s) {
    setStatus(s, "Loading swearban list");
    s.swears.clear();
    if (auto lines = readLines(dataPath(s, "Misc/Swears.S"))) s.swears = std::move(*lines);
}

std::string filterSwears(const Server& s, const std::string& line) {
    if (s.config.swear_ban == 1) {
        std::string out = line;
        for (const std::string& swear : s.swears)
            if (!swear.empty()) out = replaceAll(out, swear, std::string(swear.size(), '*'));
        return out;
    }
    if (s.config.swear_ban == 2) {
        // A colour code set inside a word would hide it from the search, so the stripped copy is
        // searched.
        const std::string plain = stripColours(line);
        for (const std::string& swear : s.swears)
            if (!swear.empty() && plain.find(swear) != std::string::npos) return refusedLine;
    }
    return line;
}
