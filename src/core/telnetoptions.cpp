/*
 * Joins the telnet reader to the talker's slots. openTelnet gives a slot a fresh session and sends
 * the opening requests; from then on takeTelnet feeds the received bytes to the reader, writes its
 * answers, and passes option changes and subnegotiations to the handlers named in the option
 * table. What remains, text and interrupts, goes back to the caller in the order it came. The
 * handlers keep what the client told in the slot's TelnetSession, where pageLength and clientOf
 * look it up later.
 */
#include "core/telnetoptions.h"

#include <algorithm>

#include "core/gmcp.h"
#include "core/lookups.h"
#include "core/mccp.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

using namespace telnet;

namespace {

constexpr unsigned char ttypeIs = 0, ttypeSend = 1;
constexpr unsigned char charsetRequest = 1, charsetAccepted = 2, charsetRejected = 3,
                        charsetTtable = 4;
constexpr unsigned char msspVar = 1, msspVal = 2;
// A client's name and terminal type are kept to a sensible length, printable.
constexpr std::size_t clientNameLimit = 64;
// The SEND requests of one connection: the client, the terminal, MTTS.
constexpr int maxTtypeAsks = 3;

// Slots count from 1. The pointer owns nothing and holds good only while the slot keeps this
// session, so don't store it.
TelnetSession* sessionOf(Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s)) return nullptr;
    return s.users[slot].telnet.get();
}

// Called after every change of a session's option states.
void countGmcp(Server& s, TelnetSession& t) {
    const bool on = telnetEnabled(t, gmcp, true);
    // A held gmcpCount is the mark that this session has been counted, so repeated calls never
    // count it twice. If the session ends while it still holds the pointer, its destructor takes
    // it off the count.
    if (on && !t.gmcpCount) {
        t.gmcpCount = s.gmcpSessions;
        ++*t.gmcpCount;
    } else if (!on && t.gmcpCount) {
        --*t.gmcpCount;
        t.gmcpCount.reset();
    }
}

void sendSubnegotiation(Server& s, int slot, unsigned char option, std::string_view payload) {
    writeToSlot(s, slot, subnegotiation(option, payload));
}

void askTerminalType(Server& s, int slot, TelnetSession& t) {
    // Raised on each request, because ttypeSubneg judges by this number whether to ask again and
    // whether an answer still matters.
    ++t.ttypeAsked;
    sendSubnegotiation(s, slot, ttype, std::string(1, char(ttypeSend)));
}

void ttypeChanged(Server& s, int slot, bool, bool on) {
    // Only the first agreement starts the round of questions; an option turned off and on again
    // finds ttypeAsked above 0 and asks nothing.
    if (TelnetSession* t = sessionOf(s, slot); t && on && t->ttypeAsked == 0)
        askTerminalType(s, slot, *t);
}

std::string printable(std::string_view text) {
    std::string out;
    // The cut to 64 bytes comes before the filter, so a name with unprintable bytes among them
    // ends up shorter than the limit.
    for (const char c : text.substr(0, std::min(text.size(), clientNameLimit)))
        if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127) out += c;
    return out;
}

// MTTS: each SEND gives the next name: the client, then its terminal, then
// "MTTS <bits>" (not every client sends all three, nor in that order); a
// name given twice means the client has no more to say.
void ttypeSubneg(Server& s, int slot, std::string_view payload) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t || payload.empty()) return;
    if (static_cast<unsigned char>(payload[0]) == ttypeSend) {
        // The client asks for ours; this answer is the one a connection has always had.
        sendSubnegotiation(s, slot, ttype, std::string(1, char(ttypeIs)) + "DEC-VT100");
        return;
    }
    // A count of maxTtypeAsks + 1 means the round is closed. The answer to the third request still
    // gets through (3 > 3 is false), but once the count is set to 4 later names are ignored.
    if (static_cast<unsigned char>(payload[0]) != ttypeIs || t->ttypeAsked > maxTtypeAsks) return;
    const std::string name = printable(payload.substr(1));
    if (startsWith(name, "MTTS ")) {
        t->mtts = static_cast<int>(leadingNumber(name.substr(5)));
        t->ttypeAsked = maxTtypeAsks + 1; // the last word on it
        return;
    }
    if (name.empty() || name == t->clientName || name == t->terminal) {
        t->ttypeAsked = maxTtypeAsks + 1;
        return;
    }
    if (t->clientName.empty())
        t->clientName = name;
    else if (t->terminal.empty())
        t->terminal = name;
    // With three requests at most, the first name raises the count from 1 to 2 and the second from
    // 2 to 3; the third answer prompts no further request. A name sent before we asked is kept,
    // but starts no round.
    if (t->ttypeAsked >= 1 && t->ttypeAsked < maxTtypeAsks) askTerminalType(s, slot, *t);
}

void nawsSubneg(Server& s, int slot, std::string_view payload) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t || payload.size() != 4) return;
    // Two bytes, high one first: a payload of 0, 80, 0, 24 gives width 80 and height 24. The casts
    // keep bytes above 127 from counting as negative where char is signed. The reader has already
    // undone doubled IACs, so the size check sees the true four bytes.
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned char>(payload[at]) * 256 +
               static_cast<unsigned char>(payload[at + 1]);
    };
    // Zero means the client does not know; what we knew stays.
    if (word(0) > 0) t->width = word(0);
    if (word(2) > 0) t->height = word(2);
}

void charsetChanged(Server& s, int slot, bool ours, bool on) {
    // The semicolon is the separator that RFC 2066 wants ahead of each name, not part of the name.
    if (ours && on)
        sendSubnegotiation(s, slot, charset, std::string(1, char(charsetRequest)) + ";UTF-8");
}

bool namesUtf8(std::string_view name) {
    return equalsNoCase(name, "UTF-8") || equalsNoCase(name, "UTF8");
}

// RFC 2066: a REQUEST lists character sets after a separator of the
// sender's choice; we take UTF-8 when it is among them.
void charsetSubneg(Server& s, int slot, std::string_view payload) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t || payload.empty()) return;
    const auto kind = static_cast<unsigned char>(payload[0]);
    if (kind == charsetAccepted) {
        // An acceptance naming any other set turns utf8 off again.
        t->utf8 = namesUtf8(payload.substr(1));
        return;
    }
    if (kind != charsetRequest) return;
    std::string_view list = payload.substr(1);
    // The marker is 8 characters and a version byte follows it, hence 9; the min covers a payload
    // that stops right after the marker.
    if (startsWith(list, "[TTABLE]")) list.remove_prefix(std::min<std::size_t>(list.size(), 9));
    if (list.empty()) return;
    const char separator = list[0];
    list.remove_prefix(1);
    while (!list.empty()) {
        // With ";LATIN-1;UTF-8" the separator is ';', the first name ends at 7 and 8 characters
        // are dropped, leaving "UTF-8". No separator follows that one, so find gives npos and min
        // turns it into the length, 5.
        const std::size_t end = std::min(list.find(separator), list.size());
        if (namesUtf8(list.substr(0, end))) {
            t->utf8 = true;
            sendSubnegotiation(s, slot, charset, std::string(1, char(charsetAccepted)) + "UTF-8");
            return;
        }
        // After the last name end + 1 would pass the end of the view, so it is held to the size;
        // the list is then empty and the loop stops.
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    sendSubnegotiation(s, slot, charset, std::string(1, char(charsetRejected)));
}

void msspChanged(Server& s, int slot, bool ours, bool on) {
    // The payload is built at the moment the client agrees, so the player count in it is current.
    if (ours && on) sendSubnegotiation(s, slot, mssp, msspPayload(s));
}

// Everything after this subnegotiation is one zlib stream.
void mccpChanged(Server& s, int slot, bool ours, bool on) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t || !ours) return;
    if (!on) {
        // The reader puts the disabled event ahead of its WONT, so the stream is finished before
        // that answer is written.
        endCompression(s, slot);
        return;
    }
    if (t->deflater) return;
    // The client must get this marker as plain bytes, so it is written before the deflater exists
    // and before compressing is set. Keep this order.
    sendSubnegotiation(s, slot, mccp2, "");
    t->deflater = std::make_unique<Deflater>();
    s.users[slot].compressing = true;
}

void gmcpChanged(Server& s, int slot, bool ours, bool on) {
    // An agreement that comes before login sends no welcome from here; only a user already logged
    // on gets it at once.
    if (ours && on && s.users[slot].stage >= stageLoggedOn) gmcpWelcome(s, slot);
}

} // namespace

// The opening requests go in this order: END-OF-RECORD first, as before.
const std::array<TelnetOption, telnetOptionCount> telnetOptions = {{
    {eor, true, false, true, false, false, nullptr, nullptr},
    {binary, true, true, false, true, false, nullptr, nullptr},
    {echo, false, false, false, false, false, nullptr, nullptr}, // only ever asked for by us
    {timingMark, false, false, false, false, true, nullptr, nullptr},
    {ttype, false, true, false, true, false, ttypeChanged, ttypeSubneg},
    {naws, false, true, false, true, false, nullptr, nawsSubneg},
    {charset, true, true, true, false, false, charsetChanged, charsetSubneg},
    {mssp, true, false, true, false, false, msspChanged, nullptr},
    {mccp2, true, false, true, false, false, mccpChanged, nullptr},
    {gmcp, true, false, true, false, false, gmcpChanged, gmcpReceived},
}};

void openTelnet(Server& s, int slot) {
    s.users[slot].telnet = std::make_shared<TelnetSession>();
    s.users[slot].compressing = false;
    std::vector<TelnetEvent> events;
    openingRequests(*s.users[slot].telnet, events);
    std::string bytes;
    // In a new session every option side is still at no, so openingRequests yields nothing but
    // send events. The table makes eight requests of three bytes each, 24 bytes in one write. The
    // slot number is not checked here.
    for (const TelnetEvent& e : events) bytes += e.bytes;
    writeToSlot(s, slot, bytes);
}

std::vector<TelnetEvent> takeTelnet(Server& s, int slot, std::string_view bytes) {
    std::vector<TelnetEvent> events;
    // This copy keeps the session alive even if a handler clears the slot, and it is what the loop
    // compares with to notice that.
    const std::shared_ptr<TelnetSession> t = s.users[slot].telnet;
    if (!t) {
        events.push_back({TelnetEvent::text, 0, false, std::string(bytes)});
        return events;
    }
    // The whole packet is read before any handler runs, so a handler sees the option states as
    // they stand after the last byte, not as they were at its own event.
    readTelnet(*t, bytes, events);
    countGmcp(s, *t);
    std::vector<TelnetEvent> forLines;
    for (TelnetEvent& e : events) {
        // A handler may end the connection; what follows is then for nobody.
        if (s.users[slot].telnet != t) break;
        // Text events carry code 0, which is also the code of binary, so option means something
        // only in the cases below that use it.
        const TelnetOption* option = nullptr;
        for (const TelnetOption& o : telnetOptions)
            if (o.code == e.code) option = &o;
        switch (e.kind) {
        case TelnetEvent::text:
            forLines.push_back(std::move(e));
            break;
        case TelnetEvent::send:
            writeToSlot(s, slot, e.bytes);
            break;
        case TelnetEvent::command:
            // An interrupt is handed on in its place among the text, so the caller can tell what
            // was typed before it and what after.
            if (e.code == ayt)
                writeToSlot(s, slot, "\r\n[Yes]\r\n");
            else if (e.code == ip)
                forLines.push_back(std::move(e));
            break; // AO, BRK, NOP, GA, DM and the rest change nothing
        case TelnetEvent::subneg:
            if (option && option->subneg) option->subneg(s, slot, e.bytes);
            break;
        case TelnetEvent::enabled:
        case TelnetEvent::disabled:
            if (option && option->changed)
                option->changed(s, slot, e.ours, e.kind == TelnetEvent::enabled);
            break;
        }
    }
    return forLines;
}

void telnetAsk(Server& s, int slot, unsigned char option, bool on) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t) return;
    std::vector<TelnetEvent> events;
    // Asks about our own side only. While an earlier request awaits its answer the change is just
    // queued, and no bytes result.
    askOption(*t, option, true, on, events);
    // Turning GMCP off leaves the yes state at once and so drops the session from the count;
    // turning it on counts only when the client's DO arrives in takeTelnet.
    countGmcp(s, *t);
    for (const TelnetEvent& e : events)
        if (e.kind == TelnetEvent::send) writeToSlot(s, slot, e.bytes);
}

bool telnetOn(const Server& s, int slot, unsigned char option, bool ours) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].telnet) return false;
    return telnetEnabled(*s.users[slot].telnet, option, ours);
}

void endCompression(Server& s, int slot) {
    TelnetSession* t = sessionOf(s, slot);
    if (!t || !t->deflater) return;
    // The tail closes the zlib stream and is already compressed, so the deflater and the flag are
    // cleared before it is written; otherwise it could be compressed a second time.
    const std::string tail = t->deflater->finish();
    t->deflater.reset();
    s.users[slot].compressing = false;
    writeToSlot(s, slot, tail);
}

int pageLength(const UserSlot& u) {
    // The window height matters only while the pager setting equals connectionPager. A height of 0
    // means none was told, and 1 would leave a page of no lines, so both fall back to the setting.
    if (u.pager != connectionPager || !u.telnet || u.telnet->height <= 1) return u.pager;
    // One line less than the window, 99 at most: a height of 24 gives 23, a height of 200 gives
    // 99.
    return std::min(u.telnet->height - 1, 99);
}

std::string clientOf(const Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].telnet) return "";
    return clientDescription(*s.users[slot].telnet);
}

std::string msspPayload(const Server& s) {
    std::string out;
    // Each pair is the byte 1, the name, the byte 2 and the value, with no length or end mark; the
    // next 1 or the end of the payload closes a value.
    const auto variable = [&](std::string_view name, const std::string& value) {
        out += char(msspVar);
        out += name;
        out += char(msspVal);
        out += value;
    };
    int port = s.config.main_port;
    // The port really listened on goes before the configured one, as the two can differ; the
    // setting serves only when the telnet listener is not up.
    if (s.platform.sockets && s.platform.sockets->isListening(telnetListener))
        port = s.platform.sockets->listenerPort(telnetListener);
    variable("NAME", s.config.talker_name);
    variable("PLAYERS", std::to_string(countLoggedOn(s)));
    // MSSP expects the moment of the start here, not the time passed since.
    variable("UPTIME", std::to_string(static_cast<long long>(s.startedAt)));
    variable("PORT", std::to_string(port));
    variable("CODEBASE", "Fenmarrow " + std::to_string(versionMajor) + "." +
                             std::to_string(versionMinor) + "." + std::to_string(versionRevision));
    variable("CONTACT", s.config.email_address);
    variable("CRAWL DELAY", "-1");
    variable("ANSI", "1");
    variable("UTF-8", "1");
    variable("GMCP", "1");
    variable("MCCP", "1");
    return out;
}
