// What the links do when something happens to a user: a user away across a
// link speaks there, a visitor's output goes home wrapped for his talker, and
// the looks, listings and pages name the talkers users visit.
#include <map>

#include "core/commandtable.h"
#include "core/output.h"
#include "core/text.h"
#include "netlink/links.h"

namespace {

// A visitor's output not yet sent home, by slot: text up to its line end.
struct VisitorOutput {
    std::map<int, std::string> pending;
};

std::string linkNameOn(const Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    return index >= 0 ? netlinks(s)[index].name : "";
}

// A user away across a link speaks at the talker he visits; ".home" brings
// him back instead.
bool speaksAway(Server& s, int slot, const std::string& line, char first) {
    const int link = awayLink(s, slot);
    if (link == -1) return false;
    const std::string& name = s.users[slot].name;
    if (line.empty()) {
        sendLink(s, "ACT " + name + " NL\n", link);
        return true;
    }
    if (line == ".home") {
        runCommand(s, "home", slot, "");
        if (awayLink(s, slot) == -1) return true;
    }
    std::string act;
    if (first == '.')
        act = "ACT " + name + " " + line.substr(1);
    else if (first == ';' || first == ':')
        act = "ACT " + name + " emote " + line.substr(1);
    else if (first == '@')
        act = "ACT " + name + " who";
    else
        act = "ACT " + name + " say " + line;
    sendLink(s, act + "\n", link);
    return true;
}

// A visitor's home talker renders colour codes for him itself, and shows
// no terminal sequences that come over a link; so his text goes home coded,
// without the resets rendering puts before every line end.
std::string recoded(std::string_view rendered) {
    std::string out;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        int code = -1;
        for (int k = 0; k < 21 && code < 0 && rendered[i] == '\x1b'; ++k)
            if (rendered.substr(i).starts_with(colourSequences[k])) code = k;
        if (code < 0) {
            out += rendered[i];
            continue;
        }
        i += std::string_view(colourSequences[code]).size() - 1;
        if (code != 0 || rendered.substr(i + 1, 2) != "\r\n")
            out += std::string("~") + colourCodes[code];
    }
    // A text of one empty line keeps its reset, so that it still goes out.
    return out == "\r\n" ? "~RS\r\n" : out;
}

// Whole lines go home as one "MSG name" block; a text without a line end
// waits for the rest of its line.
void sendHome(Server& s, int slot, std::string_view rendered) {
    std::string& pending = featureState<VisitorOutput>(s).pending[slot];
    // Blocks to the visitor's home talker keep the cap peers rely on.
    std::string text = recoded(rendered).substr(0, 1024);
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
        pending += text;
        return;
    }
    text = replaceAll(text, "\r\n", "\n");
    text.pop_back();
    if (text.empty()) return;
    const std::string block = "MSG " + s.users[slot].name + "\n" + pending + text + "\nEMSG\n";
    featureState<VisitorOutput>(s).pending.erase(slot);
    sendLink(s, block, s.users[slot].homeLink);
}

bool comesHome(Server& s, int slot) {
    if (awayLink(s, slot) == -1) return false;
    comeHome(s, slot);
    return true;
}

// The links that lead from a room, coloured by their state.
std::string linksFrom(const Server& s, const std::string& roomName) {
    std::string text;
    for (const NetlinkRecord& link : netlinks(s)) {
        if (link.name.empty() || !equalsNoCase(link.room, roomName)) continue;
        text += text.empty() ? "~FTNetlinks are: " : "  ";
        text += link.state == linkDown ? "~FR" : link.state == linkOperational ? "~FG" : "~FY";
        text += link.name;
    }
    return text;
}

} // namespace

void showLinkCount(Server& s) {
    int count = 0;
    for (const NetlinkRecord& link : netlinks(s))
        if (link.state == linkOperational) ++count;
    if (s.platform.console) s.platform.console->linkCount(count);
}

void registerLinkEvents(Server& s) {
    UserEvents& events = s.hooks.events;
    events.speaks = speaksAway;
    events.output = sendHome;
    events.moves = goNetlink;
    events.returns = comesHome;
    events.putOut.push_back([](Server& s, int slot) {
        sendLink(s, "REMVD " + s.users[slot].name + "\n", s.users[slot].homeLink);
    });
    events.visiting = [](const Server& s, int slot) -> std::optional<std::string> {
        const int link = awayLink(s, slot);
        if (link == -1) return std::nullopt;
        return linkNameOn(s, link);
    };
    events.visitingFrom = [](const Server& s, int slot) {
        return linkNameOn(s, s.users[slot].homeLink);
    };
    events.sessionMoves.push_back([](Server& s, int from, int to) {
        NetlinkState& state = linkState(s);
        const auto kept = state.away.find(from);
        if (kept == state.away.end()) {
            state.away.erase(to);
            return;
        }
        // The visit goes on in the new session; the old one's leaving tells no peer.
        state.away[to] = AwaySlot{false, kept->second.link, kept->second.room};
        kept->second.link = -1;
    });
    events.roomWays = linksFrom;
    events.linkCapacity = [](const Server& s) {
        return netlinks(s).empty() ? 0 : static_cast<int>(netlinks(s).size()) - 1;
    };
    s.hooks.disconnect.push_back(
        [](Server& s, int slot) { featureState<VisitorOutput>(s).pending.erase(slot); });
}
