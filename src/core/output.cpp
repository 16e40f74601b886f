#include "core/output.h"

#include <algorithm>
#include <cstring>

#include "core/columns.h"
#include "core/gmcp.h"
#include "core/mccp.h"
#include "core/server.h"
#include "core/telnetoptions.h"
#include "core/text.h"
#include "core/times.h"

const char* const colourCodes[21] = {"RS", "OL", "UL", "LI", "RV", "FK", "FR",
                                     "FG", "FY", "FB", "FM", "FT", "FW", "BK",
                                     "BR", "BG", "BY", "BB", "BM", "BT", "BW"};
const char* const colourSequences[21] = {
    "\x1b[0m",  "\x1b[1m",  "\x1b[4m",  "\x1b[5m",  "\x1b[7m",  "\x1b[30m", "\x1b[31m",
    "\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m", "\x1b[37m", "\x1b[40m",
    "\x1b[41m", "\x1b[42m", "\x1b[43m", "\x1b[44m", "\x1b[45m", "\x1b[46m", "\x1b[47m"};

namespace {

int codeIndex(char a, char b) {
    for (int i = 0; i < 21; ++i)
        if (colourCodes[i][0] == a && colourCodes[i][1] == b) return i;
    return -1;
}

} // namespace

// One pass gives the same result as resetting before every line end and then
// replacing the codes one by one: no sequence contains "~", so no replacement
// can form a new code. Plain runs between a "~" and a CR are found with memchr
// and copied whole, as a look at a full room renders hundreds of kilobytes.
std::string renderColours(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t i = 0;
    std::size_t tilde = text.find('~');
    while (i < text.size()) {
        if (tilde < i) tilde = text.find('~', i);
        const std::size_t stop = std::min(tilde, text.size());
        const void* const cr = std::memchr(text.data() + i, '\r', stop - i);
        const std::size_t next = cr ? static_cast<const char*>(cr) - text.data() : stop;
        out.append(text.substr(i, next - i));
        i = next;
        if (i == text.size()) break;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += colourSequences[0];
            out += "\r\n";
            i += 2;
            continue;
        }
        const int code =
            text[i] == '~' && i + 2 < text.size() ? codeIndex(text[i + 1], text[i + 2]) : -1;
        if (code >= 0) {
            out += colourSequences[code];
            i += 3;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// Codes are removed one after another, so a removal can join the letters
// around it into a code that a later one removes, as the logbook expects.
std::string stripColours(std::string_view text) {
    std::string out(text);
    if (out.find('~') == std::string::npos) return out;
    for (const char* code : colourCodes) out = replaceAll(out, std::string("~") + code, "");
    return out;
}

int visibleLength(std::string_view text) {
    return columnCount(stripColours(text));
}

void sendRendered(Server& s, std::string_view rendered, int slot) {
    if (slot < 1 || slot > slotCount(s)) return;
    UserSlot& u = s.users[slot];
    if (u.remote) {
        // Served by whoever brought the visitor, not by a socket of ours.
        if (s.hooks.events.output) s.hooks.events.output(s, slot, rendered);
        return;
    }
    if (!u.socketOpen || !u.inUse || u.dead || !s.platform.sockets) return;
    // The write itself tells whether the connection is still there; only a
    // refused write costs the layer a second look.
    if (!writeToSlot(s, slot, rendered) && !s.platform.sockets->isConnected(u.conn))
        markDead(s, slot, LeaveReason::writeError);
}

// A send found the connection gone. Ending it here would free the slot and
// save an account in the middle of whatever handler was sending, while it may
// still walk the slot table; so it is only marked, and the loop closes it.
void markDead(Server& s, int slot, LeaveReason why) {
    if (slot < 1 || slot > slotCount(s)) return;
    UserSlot& u = s.users[slot];
    if (!u.inUse || u.dead) return;
    u.dead = true;
    s.deadSlots.push_back({slot, u.serial, why});
}

bool writeToSlot(Server& s, int slot, std::string_view bytes) {
    if (slot < 1 || slot > slotCount(s) || bytes.empty()) return true;
    const UserSlot& u = s.users[slot];
    if (u.conn < 0 || u.dead || !s.platform.sockets) return false;
    if (u.adapted && s.hooks.adapter.write) {
        s.hooks.adapter.write(s, slot, bytes); // a browser's: framed by its adapter
        return true;
    }
    if (u.compressing && u.telnet && u.telnet->deflater)
        return s.platform.sockets->writeTo(u.connHandle, u.telnet->deflater->compress(bytes));
    return s.platform.sockets->writeTo(u.connHandle, bytes);
}

void sendTo(Server& s, std::string_view text, int slot) {
    sendRendered(s, renderColours(text), slot);
    if (s.speech) gmcpHeard(s, slot, text);
}

void sendLine(Server& s, int slot, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    sendTo(s, line, slot);
}

void sendPieces(Server& s, std::string_view text, int slot) {
    for (const std::string& piece : splitForSending(text)) sendTo(s, piece, slot);
}

void sendRaw(Server& s, int slot, std::string_view bytes) {
    if (slot < 1 || slot > slotCount(s)) return;
    if (s.users[slot].socketOpen) writeToSlot(s, slot, bytes);
}

void sendPrompt(Server& s, std::string_view text, int slot) {
    sendTo(s, text, slot);
    if (slot < 1 || slot > slotCount(s)) return;
    if (telnetOn(s, slot, telnet::eor, true)) sendRaw(s, slot, "\xff\xef");
}

namespace {

void writeRooms(Server& s, std::string_view room, std::string_view text,
                const std::string_view* exceptName) {
    const std::string rendered = renderColours(text);
    const int last = slotCount(s);
    // A listener's connection is cold memory: its fetch starts a few
    // listeners ahead of the write, which then finds it in the cache.
    constexpr int ahead = 8;
    SocketLayer* const sockets = s.platform.sockets;
    for (int i = 1; i <= last; ++i) {
        if (sockets && i + ahead <= last) {
            const UserSlot& next = s.users[i + ahead];
            if (next.inUse && next.conn >= 0) sockets->prefetch(next.connHandle);
        }
        const UserSlot& u = s.users[i];
        if (!u.inUse || !u.listening) continue;
        if (!room.empty() && u.room != room) continue;
        if (exceptName && u.name == *exceptName) continue;
        sendRendered(s, rendered, i);
        if (s.speech) gmcpHeard(s, i, text);
    }
    if (room.empty()) return;
    for (const auto& hears : s.hooks.events.roomHears) hears(s, room, text);
}

} // namespace

void writeRoom(Server& s, std::string_view room, std::string_view text) {
    writeRooms(s, room, text, nullptr);
}

void writeRoomExcept(Server& s, std::string_view room, std::string_view text,
                     std::string_view exceptName) {
    writeRooms(s, room, text, &exceptName);
}

void addReview(Server& s, std::string_view text, int roomIndex) {
    if (roomIndex < 0 || roomIndex >= static_cast<int>(s.rooms.size())) return;
    auto& review = s.rooms[roomIndex].review;
    for (int i = 1; i < 15; ++i) review[i] = std::move(review[i + 1]);
    review[15] = std::string(text);
}

void logEvent(Server& s, std::string_view text) {
    const std::string stripped = stripColours(text);
    s.syslog.push_back(stripped);
    if (s.syslog.size() > 6) s.syslog.erase(s.syslog.begin());
    if (!s.booting) setStatus(s, stripped);
    if (s.logging) {
        const double now = s.platform.clock ? s.platform.clock->localSeconds() : 0;
        s.logbook[s.logbookPos] = logStamp(now) + std::string(text);
        s.logbookPos = (s.logbookPos + 1) % 200;
    }
    if (Console* console = s.platform.console) {
        console->logLine(stripped);
        console->recentLog(s.syslog);
        if (!s.booting) console->refreshTree("SYSLOG");
    }
}

void setStatus(Server& s, std::string_view text) {
    s.statusText = std::string(text);
    if (s.platform.console) s.platform.console->status(s.statusText);
}

void showUserCount(Server& s) {
    int count = 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse) ++count;
    if (s.platform.console) s.platform.console->userCount(count);
}
