#include "accounts/ranks.h"
#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

// Listings grow one text and send it whenever it passes 725 characters, so
// that no single send is too long for the terminal's buffer.
void flushOver(Server& s, std::string& text, int slot) {
    if (text.size() > 725) {
        sendTo(s, text, slot);
        text.clear();
    }
}

std::string padAtLeast(std::string text, int width) {
    const int visible = visibleLength(text);
    if (visible < width) text.append(width - visible, ' ');
    return text;
}

// Items of a comma-delimited line: a double-quoted item keeps its commas.
std::vector<std::string> commaItems(const std::string& line) {
    std::vector<std::string> items;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::string item;
        if (i < line.size() && line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) close = line.size();
            item = line.substr(i + 1, close - i - 1);
            i = close + 1;
            std::size_t comma = line.find(',', std::min(i, line.size()));
            i = comma == std::string::npos ? line.size() + 1 : comma + 1;
        } else {
            std::size_t comma = line.find(',', i);
            if (comma == std::string::npos) {
                item = line.substr(std::min(i, line.size()));
                i = line.size() + 1;
            } else {
                item = line.substr(i, comma - i);
                i = comma + 1;
            }
        }
        items.push_back(item);
        if (i > line.size()) break;
    }
    return items;
}

} // namespace

void cmdWho(Server& s, int slot, const std::string&) {
    const double now = s.platform.clock ? s.platform.clock->localSeconds() : 0;
    std::string text = "\r\n" + ruleLine() + "~FMCurrent users on " + dateLine(now) + "\r\n" +
                       "~FYName" + std::string(36, ' ') + "Rank      Room           Tm/Id\r\n" +
                       ruleLine();
    const int actorRank = s.users[slot].rank;
    int listed = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        if (u.stage <= stageRetype || !u.inUse) continue;
        if (!u.visible && actorRank < u.rank) continue;
        const bool cyan = listed % 2 == 0;
        ++listed;
        const char* restore = cyan ? "~RS~FT" : "~RS";
        const char* marker = u.remote ? (u.visible ? "~FR@ " : "~FR@*") : (u.visible ? "  " : "~FR *");
        std::string row = padAtLeast(std::string(marker) + restore + u.name + " " + u.desc + restore,
                                     40);
        row += padAtLeast(rankName(s, u.rank), 10) + padAtLeast(u.room, 15) +
               std::to_string(static_cast<long>(u.wasonfor / 60)) + "/" + std::to_string(u.idle);
        text += cyan ? "~FT" + row + "~RS\r\n" : row + "\r\n";
        flushOver(s, text, slot);
    }
    text += ruleLine() + "\r\n";
    sendTo(s, text, slot);
}

void cmdRules(Server& s, int slot, const std::string&) {
    auto lines = readLines(dataPath(s, "Misc/Rules.S"));
    if (!lines) {
        sendTo(s, "Could not locate the rules file on this system\r\n", slot);
        return;
    }
    std::string text;
    for (const std::string& line : *lines) {
        for (const std::string& item : commaItems(line)) {
            text += item + "\r\n";
            flushOver(s, text, slot);
        }
    }
    if (!text.empty()) sendTo(s, text, slot);
}

void registerListingCommands(Server& s) {
    setHandler(s, "who", cmdWho);
    setHandler(s, "rules", cmdRules);
}
