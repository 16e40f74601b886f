/*
 * Plays one user against the fake sockets and turns what the server wrote into readable text.
 * Typed lines go straight to the socket layer, which fires its events before returning, so replies
 * made during them can be read at once. Reading moves new output into received, which keeps
 * everything; output, plain and saw look at the whole of it, while takePlain returns only what is
 * new to it.
 */
#include "support/testclient.h"

namespace {

constexpr unsigned char esc = 27;
constexpr unsigned char iac = 255;
constexpr unsigned char sb = 250;
constexpr unsigned char se = 240;
constexpr unsigned char will = 251;
constexpr unsigned char dont = 254;

bool isFinalLetter(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

} // namespace

std::string stripTerminalCodes(std::string_view raw) {
    std::string text;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto ch = static_cast<unsigned char>(raw[i]);
        // An escape sequence runs through its first letter, so ESC "[1;31mHi" leaves "Hi". One cut
        // off at the end of the input is dropped.
        if (ch == esc && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !isFinalLetter(static_cast<unsigned char>(raw[i]))) ++i;
            ++i;
        } else if (ch == iac && i + 1 < raw.size()) {
            const auto command = static_cast<unsigned char>(raw[i + 1]);
            // A doubled IAC stands for one data byte of 255.
            if (command == iac) {
                text += raw[i];
                i += 2;
            } else if (command == sb) {
                // Up to and including IAC SE.
                i += 2;
                while (i < raw.size() &&
                       !(static_cast<unsigned char>(raw[i]) == iac && i + 1 < raw.size() &&
                         static_cast<unsigned char>(raw[i + 1]) == se))
                    ++i;
                i += 2;
            } else if (command >= will && command <= dont) {
                // WILL, WONT, DO and DONT (251 to 254) carry an option byte, making three bytes in
                // all; other commands take two.
                i += 3;
            } else {
                i += 2;
            }
        } else {
            text += raw[i];
            ++i;
        }
    }
    return text;
}

TestClient::TestClient(FakeSocketLayer& sockets, std::string address, int listener)
    : sockets(sockets), number(sockets.clientConnect(listener, std::move(address))) {}

bool TestClient::closedByServer() const {
    return accepted() && sockets.closedByServer(number);
}

void TestClient::type(std::string_view line) {
    send(std::string(line) + "\r\n");
}

void TestClient::send(std::string bytes) {
    if (accepted()) sockets.clientSend(number, std::move(bytes));
}

void TestClient::close() {
    if (accepted()) sockets.clientClose(number);
}

void TestClient::collect() {
    if (accepted()) received += sockets.takeOutput(number);
}

std::string TestClient::output() {
    collect();
    return received;
}

std::string TestClient::plain() {
    return stripTerminalCodes(output());
}

std::string TestClient::takePlain() {
    collect();
    std::string fresh = stripTerminalCodes(std::string_view(received).substr(taken));
    // An offset into the raw bytes, not the stripped text. Only takePlain moves it, so calling
    // saw() or plain() in between loses nothing.
    taken = received.size();
    return fresh;
}

bool TestClient::saw(std::string_view text) {
    return plain().find(text) != std::string::npos;
}
