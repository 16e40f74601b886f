// A connection's input: reading a packet, assembling its typed lines, and
// handing each line to the stage it was typed at.
#include <string>
#include <vector>

#include "core/columns.h"
#include "core/connection.h"
#include "core/interpreter.h"
#include "core/login.h"
#include "core/output.h"
#include "core/telnetoptions.h"
#include "core/text.h"

void handleLine(Server& s, int slot) {
    switch (s.users[slot].stage) {
    case stageName:
    case stagePassword:
    case stageRetype:
    case stageConfirm:
        loginLine(s, slot);
        break;
    case stageLoggedOn:
        interpret(s, slot);
        break;
    default: {
        const int stage = s.users[slot].stage;
        if (stage >= 0 && stage < static_cast<int>(s.hooks.stageLine.size()) &&
            s.hooks.stageLine[stage])
            s.hooks.stageLine[stage](s, slot);
        break;
    }
    }
    if (slot <= slotCount(s) && s.users[slot].stage >= stageLoggedOn) s.users[slot].input.clear();
}

namespace {

void floodWarning(Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    setStatus(s, "Recieved extremly large ammount of data from " +
                     (u.stage > stageRetype ? u.name : u.lastsite));
}

// A password is being checked: later lines wait their turn, a few of them; a
// client that keeps sending meanwhile is not typing.
void holdLine(Server& s, int slot, std::string line) {
    UserSlot& u = s.users[slot];
    if (u.heldLines.size() >= heldLinesLimit) {
        logEvent(s, "~FRDropped a connection from " + peerSite(s, slot) +
                        " that sent too much while its password was checked");
        dropConnection(s, slot, LeaveReason::flooding);
        return;
    }
    u.heldLines.push_back(std::move(line));
}

// False when the room's news of it found the connection gone: the room
// includes the user himself.
bool wakeUp(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    u.afk = false;
    const std::uint64_t serial = u.serial;
    writeRoom(s, u.room, u.name + " shakes their head and wakes up\r\n");
    return sameConnection(s, slot, serial);
}

// One complete line: the steps that follow the walk of a packet.
void completeLine(Server& s, int slot, std::string line) {
    if (s.users[slot].hashing) {
        holdLine(s, slot, std::move(line));
        return;
    }
    ++s.linesReceived;
    if (s.users[slot].afk && !wakeUp(s, slot)) return;
    UserSlot& v = s.users[slot];
    if (line == "." && v.stage == stageLoggedOn) line = v.lastLine;
    v.lastLine = line;
    v.input = std::move(line);
    handleLine(s, slot);
}

// What a browser's slot sent comes through its adapter.
std::string readSlot(Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    return u.adapted && s.hooks.adapter.read ? s.hooks.adapter.read(s, slot)
                                             : s.platform.sockets->read(u.conn);
}

// A packet whose text holds ESC (an arrow or function key) is ignored whole.
bool holdsEscape(const std::vector<TelnetEvent>& events) {
    for (const TelnetEvent& e : events)
        if (e.kind == TelnetEvent::text && e.bytes.find('\x1b') != std::string::npos) return true;
    return false;
}

// A packet's text walked onto the half-typed line: the lines it completes,
// what is left typed after them, and what a character echo shows.
struct Typed {
    std::string input;
    std::string echo;
    std::vector<std::string> lines;
    bool afterCR = false;
    bool tooLong = false;
};

void endLine(Typed& t) {
    if (t.input.size() > 1023) {
        t.tooLong = true;
        t.input.clear();
    }
    t.lines.push_back(std::move(t.input));
    t.input.clear();
}

void typeCharacter(Typed& t, char ch) {
    const auto c = static_cast<unsigned char>(ch);
    const bool wasCR = t.afterCR;
    t.afterCR = false;
    if (c == 8 || c == 127) {
        dropLastCharacter(t.input);
        dropLastCharacter(t.echo);
    } else if (c == 13 || c == 10) {
        if (c == 10 && wasCR) return; // CR LF ends one line
        t.afterCR = c == 13;
        endLine(t);
    } else if (c >= 32) {
        // Printable: 32 to 126, and 128 to 254 for UTF-8 or 8-bit text, kept
        // as they came (127 is taken above, 255 by the telnet reader).
        t.input += ch;
        t.echo += ch;
    }
}

Typed assembleLines(const UserSlot& u, const std::vector<TelnetEvent>& events) {
    Typed t;
    t.input = u.input;
    t.afterCR = u.afterCR;
    for (const TelnetEvent& e : events) {
        if (e.kind != TelnetEvent::text) {
            t.input.clear(); // an interrupt (IP): the half-typed line is dropped
            continue;
        }
        for (const char ch : e.bytes) typeCharacter(t, ch);
    }
    if (t.input.size() > 1023) {
        t.tooLong = true;
        t.input.clear();
    }
    return t;
}

} // namespace

void releaseHeldLines(Server& s, int slot, std::uint64_t serial) {
    while (sameConnection(s, slot, serial) && !s.users[slot].hashing &&
           !s.users[slot].heldLines.empty()) {
        std::string line = std::move(s.users[slot].heldLines.front());
        s.users[slot].heldLines.pop_front();
        completeLine(s, slot, std::move(line));
    }
}

void receiveData(Server& s, int slot) {
    const std::uint64_t serial = s.users[slot].serial;
    const std::string data = readSlot(s, slot);
    // An adapter ends a connection whose client broke its protocol.
    if (!sameConnection(s, slot, serial)) return;
    // Negotiation is answered at once; the text and interrupts come back.
    const std::vector<TelnetEvent> events = takeTelnet(s, slot, data);
    if (!sameConnection(s, slot, serial) || holdsEscape(events)) return;
    Typed typed = assembleLines(s.users[slot], events);
    UserSlot& u = s.users[slot];
    u.afterCR = typed.afterCR;
    if (typed.tooLong) floodWarning(s, slot);
    if (u.charecho && !typed.echo.empty()) sendTo(s, typed.echo, slot);
    if (!sameConnection(s, slot, serial)) return;
    s.users[slot].idle = 0;
    for (std::string& line : typed.lines) {
        if (!sameConnection(s, slot, serial)) return;
        s.users[slot].input.clear();
        completeLine(s, slot, std::move(line));
    }
    if (sameConnection(s, slot, serial)) s.users[slot].input = std::move(typed.input);
}
