// The browser chat's client side of telnet: it reads the telnet-coded stream
// the core writes for a browser's slot, answers the core's offers as a
// capable MUD client would, and turns the rest into the page's JSON messages:
//   {"t":"text","s":"..."}       text as sent, ANSI colour sequences and all
//   {"t":"prompt"}               the text since the last line end is a prompt
//   {"t":"echo","on":false}      typing is hidden (a password) until on again
//   {"t":"gmcp","p":"Room.Info","d":"<the package's JSON text>"}
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

class PageStream {
public:
    // Takes the next bytes the core wrote. The page's messages are appended to
    // messages, the client's telnet answers (for the core's input) to replies.
    void write(std::string_view bytes, std::vector<std::string>& messages, std::string& replies);
    // Between messages, with nothing held back: the same bytes then give the
    // same messages in every stream, unless they negotiate.
    bool idle() const { return state == text && pendingText.empty(); }

private:
    enum State { text, iac, option, sub, subIac };
    void flushText(std::vector<std::string>& messages);
    void negotiate(unsigned char command, unsigned char opt, std::vector<std::string>& messages,
                   std::string& replies);
    void endSubnegotiation(std::vector<std::string>& messages);

    State state = text;
    unsigned char command = 0;
    std::string pendingText;
    std::string subData;
    bool subOverflow = false;
    std::array<bool, 256> serverWill{}; // options the core has and we agreed to
};
