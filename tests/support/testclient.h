// A telnet user played by a test over the fake socket layer.
#pragma once

#include "support/fakes.h"

#include <string>
#include <string_view>

// The text a terminal would show: ANSI sequences (ESC [ ... final letter) and
// telnet commands (IAC ...) taken out; a doubled IAC stands for one byte 255.
std::string stripTerminalCodes(std::string_view raw);

class TestClient {
public:
    // Connects to a telnet listener (plain or TLS) at once.
    explicit TestClient(FakeSocketLayer& sockets, std::string address = "127.0.0.1",
                        int listener = telnetListener);

    int conn() const { return number; }
    bool accepted() const { return number != -1; }
    bool closedByServer() const;

    // Sends the line with CR LF, as a telnet client does on Enter.
    void type(std::string_view line);
    void send(std::string bytes);
    void close();

    // Everything received so far, raw.
    std::string output();
    // Everything received so far, as the terminal shows it.
    std::string plain();
    // What arrived since the last take, as the terminal shows it.
    std::string takePlain();
    bool saw(std::string_view text);

private:
    void collect();

    FakeSocketLayer& sockets;
    int number = -1;
    std::string received;
    std::size_t taken = 0;
};
