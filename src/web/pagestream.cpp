#include "web/pagestream.h"

#include "core/columns.h"

namespace {

// A subnegotiation longer than this is dropped unread.
constexpr std::size_t pageSubnegotiationLimit = 64 * 1024;

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                        SE = 240, EOR = 239;
constexpr unsigned char optEcho = 1, optSuppressGoAhead = 3, optEor = 25, optGmcp = 201;

bool wanted(unsigned char opt) {
    return opt == optEcho || opt == optSuppressGoAhead || opt == optEor || opt == optGmcp;
}

std::string answer(unsigned char command, unsigned char opt) {
    return std::string{static_cast<char>(IAC), static_cast<char>(command), static_cast<char>(opt)};
}

std::string gmcp(std::string_view package) {
    return std::string("\xff\xfa\xc9") + std::string(package) + "\xff\xf0";
}

// The tail of the text that may be the start of a UTF-8 sequence the next
// write completes.
std::size_t incompleteTail(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if (c < 0x80) return 0;
        if (c >= 0xc0) {
            const std::size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            return need > back ? back : 0;
        }
    }
    return 0;
}

// Text as a JSON string, quotes included. Bytes that are no valid UTF-8 are
// taken as Latin-1 characters, the 8-bit text of older clients.
std::string jsonString(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = charLength(bytes, i);
        if (length > 1) {
            out.append(bytes.substr(i, length));
        } else if (c >= 0x80) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r' || c == '\n') {
            out += c == '\r' ? "\\r" : "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    out += '"';
    return out;
}

// A stream keeps the buffer of its biggest text or package until it ends:
// one list of a full room (Room.Players, a .who) would make every browser
// hold tens of KB. Buffers the size of a chat line are kept for reuse.
void releaseIfLarge(std::string& buffer) {
    if (buffer.capacity() > 1024)
        std::string().swap(buffer);
    else
        buffer.clear();
}

} // namespace

void PageStream::flushText(std::vector<std::string>& messages) {
    if (pendingText.empty()) return;
    messages.push_back("{\"t\":\"text\",\"s\":" + jsonString(pendingText) + "}");
    releaseIfLarge(pendingText);
}

void PageStream::negotiate(unsigned char cmd, unsigned char opt, std::vector<std::string>& messages,
                           std::string& replies) {
    // The core's echo offer is how it hides a password: the page follows it.
    if (opt == optEcho && (cmd == WILL || cmd == WONT)) {
        flushText(messages);
        messages.push_back(cmd == WILL ? "{\"t\":\"echo\",\"on\":false}"
                                       : "{\"t\":\"echo\",\"on\":true}");
    }
    // RFC 1143: answer only what changes an option's state, so no offer loops.
    if (cmd == WILL && !serverWill[opt]) {
        serverWill[opt] = wanted(opt);
        replies += answer(serverWill[opt] ? DO : DONT, opt);
        if (opt == optGmcp && serverWill[opt])
            replies += gmcp("Core.Hello {\"client\":\"Fenmarrow web chat\",\"version\":\"1\"}") +
                       gmcp("Core.Supports.Set [\"Char 1\",\"Room 1\",\"Comm.Channel 1\"]");
    } else if (cmd == WONT && serverWill[opt]) {
        serverWill[opt] = false;
        replies += answer(DONT, opt);
    } else if (cmd == DO) {
        replies += answer(WONT, opt); // the page offers nothing of its own
    }
}

void PageStream::endSubnegotiation(std::vector<std::string>& messages) {
    if (!subOverflow && !subData.empty() && static_cast<unsigned char>(subData[0]) == optGmcp) {
        const std::string_view body = std::string_view(subData).substr(1);
        const std::size_t space = body.find(' ');
        const std::string_view package = body.substr(0, space);
        const std::string_view data =
            space == std::string_view::npos ? std::string_view() : body.substr(space + 1);
        flushText(messages);
        messages.push_back("{\"t\":\"gmcp\",\"p\":" + jsonString(package) +
                           ",\"d\":" + jsonString(data) + "}");
    }
    releaseIfLarge(subData);
    subOverflow = false;
}

void PageStream::write(std::string_view bytes, std::vector<std::string>& messages,
                       std::string& replies) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (state) {
        case text:
            if (c == IAC)
                state = iac;
            else
                pendingText += ch;
            break;
        case iac:
            state = text;
            if (c == IAC) {
                pendingText += ch;
            } else if (c == EOR || c == GA) {
                flushText(messages);
                messages.push_back("{\"t\":\"prompt\"}");
            } else if (c >= WILL && c <= DONT) {
                command = c;
                state = option;
            } else if (c == SB) {
                state = sub;
            }
            break;
        case option:
            negotiate(command, c, messages, replies);
            state = text;
            break;
        case sub:
            if (c == IAC)
                state = subIac;
            else if (subData.size() < pageSubnegotiationLimit)
                subData += ch;
            else
                subOverflow = true;
            break;
        case subIac:
            if (c == SE) {
                endSubnegotiation(messages);
                state = text;
            } else {
                if (c == IAC && subData.size() < pageSubnegotiationLimit) subData += ch;
                state = sub;
            }
            break;
        }
    }
    // Whole characters only: a sequence cut by the core's length limit waits
    // for the rest, and a lone start byte at the very end waits too.
    const std::size_t tail = incompleteTail(pendingText);
    if (tail == 0) {
        flushText(messages);
    } else if (pendingText.size() > tail) {
        std::string rest = pendingText.substr(pendingText.size() - tail);
        pendingText.resize(pendingText.size() - tail);
        flushText(messages);
        pendingText = std::move(rest);
    }
}
