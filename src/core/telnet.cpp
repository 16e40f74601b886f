#include "core/telnet.h"

#include "core/mccp.h"

using namespace telnet;

namespace {

int indexOf(unsigned char code) {
    for (std::size_t i = 0; i < telnetOptionCount; ++i)
        if (telnetOptions[i].code == code) return static_cast<int>(i);
    return -1;
}

void sendVerb(unsigned char verb, unsigned char option, std::vector<TelnetEvent>& events) {
    events.push_back({TelnetEvent::send, option, false, {char(iac), char(verb), char(option)}});
}

void change(unsigned char option, bool ours, bool on, std::vector<TelnetEvent>& events) {
    events.push_back({on ? TelnetEvent::enabled : TelnetEvent::disabled, option, ours, {}});
}

// A WILL or DO (on) or WONT or DONT (off) received for one side of an option:
// RFC 1143, section 7. Only a request is ever answered, never an answer, so
// two sides following these rules cannot loop.
void received(TelnetSession& t, unsigned char option, bool ours, bool on,
              std::vector<TelnetEvent>& events) {
    const unsigned char agree = ours ? (on ? will : wont) : (on ? do_ : dont);
    const unsigned char refuse = ours ? wont : dont;
    const int index = indexOf(option);
    if (index >= 0 && telnetOptions[index].mark && ours) {
        // A mark is answered every time it is asked for and leaves no state,
        // so the next interrupt is answered too (RFC 860).
        if (on) sendVerb(will, option, events);
        return;
    }
    const bool known = index >= 0;
    const bool agreeable = known && (ours ? telnetOptions[index].ours : telnetOptions[index].his);
    if (!known || (!agreeable && (ours ? t.us : t.him)[index].state == OptionSide::no)) {
        // Refused once: a storm of the same request gets no storm of answers.
        std::bitset<256>& refused = ours ? t.refusedUs : t.refusedHim;
        if (on && !refused[option]) {
            refused[option] = true;
            sendVerb(refuse, option, events);
        }
        return;
    }
    OptionSide& side = ours ? t.us[index] : t.him[index];
    if (on) {
        switch (side.state) {
        case OptionSide::no:
            side.state = OptionSide::yes;
            sendVerb(agree, option, events);
            change(option, ours, true, events);
            break;
        case OptionSide::yes:
            break;
        case OptionSide::wantNo:
            // An answer to our refusal that agrees anyway is a fault of his.
            side.state = side.opposite ? OptionSide::yes : OptionSide::no;
            if (side.opposite) change(option, ours, true, events);
            side.opposite = false;
            break;
        case OptionSide::wantYes:
            if (side.opposite) {
                side.state = OptionSide::wantNo;
                side.opposite = false;
                sendVerb(refuse, option, events);
            } else {
                side.state = OptionSide::yes;
                change(option, ours, true, events);
            }
            break;
        }
        return;
    }
    switch (side.state) {
    case OptionSide::no:
        break;
    case OptionSide::yes:
        side.state = OptionSide::no;
        // Off first, then the answer: compression must end before the answer goes.
        change(option, ours, false, events);
        sendVerb(refuse, option, events);
        break;
    case OptionSide::wantNo:
        if (side.opposite) {
            side.state = OptionSide::wantYes;
            side.opposite = false;
            sendVerb(ours ? will : do_, option, events);
        } else {
            side.state = OptionSide::no;
        }
        break;
    case OptionSide::wantYes:
        side.state = OptionSide::no;
        side.opposite = false;
        break;
    }
}

void addText(std::vector<TelnetEvent>& events, char c) {
    if (events.empty() || events.back().kind != TelnetEvent::text)
        events.push_back({TelnetEvent::text, 0, false, {}});
    events.back().bytes += c;
}

void addToSubnegotiation(TelnetSession& t, char c) {
    if (t.sub.size() >= subnegotiationLimit) {
        std::string().swap(t.sub); // give the memory back, not just the length
        t.read = TelnetSession::Read::sbDrop;
        return;
    }
    t.sub += c;
}

// The byte after an IAC outside a subnegotiation.
void afterIac(TelnetSession& t, unsigned char c, std::vector<TelnetEvent>& events) {
    using Read = TelnetSession::Read;
    t.read = Read::data;
    if (c == iac) {
        // A doubled IAC stands for a byte 255, which is no text of ours.
    } else if (c == sb) {
        t.sub.clear();
        t.read = Read::sb;
    } else if (c >= will && c <= dont) {
        t.verb = c;
        t.read = Read::verb;
    } else if (c != se) {
        events.push_back({TelnetEvent::command, c, false, {}});
    }
}

} // namespace

TelnetSession::TelnetSession() = default;
TelnetSession::~TelnetSession() {
    if (gmcpCount) --*gmcpCount;
}

bool telnetEnabled(const TelnetSession& t, unsigned char option, bool ours) {
    const int index = indexOf(option);
    if (index < 0) return false;
    return (ours ? t.us[index] : t.him[index]).state == OptionSide::yes;
}

void readTelnet(TelnetSession& t, std::string_view bytes, std::vector<TelnetEvent>& events) {
    using Read = TelnetSession::Read;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        switch (t.read) {
        case Read::data:
            if (c == iac)
                t.read = Read::iac;
            else
                addText(events, byte);
            break;
        case Read::iac:
            afterIac(t, c, events);
            break;
        case Read::verb:
            t.read = Read::data;
            received(t, c, t.verb == do_ || t.verb == dont, t.verb == will || t.verb == do_,
                     events);
            break;
        case Read::sb:
            if (c == iac)
                t.read = Read::sbIac;
            else
                addToSubnegotiation(t, byte);
            break;
        case Read::sbIac:
            if (c == iac) {
                t.read = Read::sb;
                addToSubnegotiation(t, byte);
            } else if (c == se) {
                t.read = Read::data;
                if (!t.sub.empty())
                    events.push_back({TelnetEvent::subneg, static_cast<unsigned char>(t.sub[0]),
                                      false, t.sub.substr(1)});
                std::string().swap(t.sub);
            } else {
                // A subnegotiation cut short by a command: dropped, the command kept.
                std::string().swap(t.sub);
                afterIac(t, c, events);
            }
            break;
        case Read::sbDrop:
            if (c == iac) t.read = Read::sbDropIac;
            break;
        case Read::sbDropIac:
            if (c == iac)
                t.read = Read::sbDrop;
            else if (c == se)
                t.read = Read::data;
            else
                afterIac(t, c, events);
            break;
        }
    }
}

void askOption(TelnetSession& t, unsigned char option, bool ours, bool on,
               std::vector<TelnetEvent>& events) {
    const int index = indexOf(option);
    if (index < 0) return;
    OptionSide& side = ours ? t.us[index] : t.him[index];
    const unsigned char verb = ours ? (on ? will : wont) : (on ? do_ : dont);
    // RFC 1143, section 7: while an answer is awaited a change of mind is
    // queued instead of sent.
    switch (side.state) {
    case OptionSide::no:
        if (on) {
            side.state = OptionSide::wantYes;
            sendVerb(verb, option, events);
        }
        break;
    case OptionSide::yes:
        if (!on) {
            side.state = OptionSide::wantNo;
            change(option, ours, false, events);
            sendVerb(verb, option, events);
        }
        break;
    case OptionSide::wantNo:
        side.opposite = on;
        break;
    case OptionSide::wantYes:
        side.opposite = !on;
        break;
    }
}

void openingRequests(TelnetSession& t, std::vector<TelnetEvent>& events) {
    for (const TelnetOption& option : telnetOptions) {
        if (option.offer) askOption(t, option.code, true, true, events);
        if (option.ask) askOption(t, option.code, false, true, events);
    }
}

std::string subnegotiation(unsigned char option, std::string_view payload) {
    std::string out = {char(iac), char(sb), char(option)};
    for (const char c : payload) {
        out += c;
        if (static_cast<unsigned char>(c) == iac) out += c;
    }
    out += char(iac);
    out += char(se);
    return out;
}

std::string clientDescription(const TelnetSession& t) {
    if (!t.gmcpClient.empty()) return t.gmcpClient;
    return t.clientName;
}
