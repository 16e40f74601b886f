// The telnet protocol of a user's connection: one table of the options we
// speak, their negotiation state by the RFC 1143 "Q method" on each side, and
// a reader that splits the bytes a client sends into text, commands,
// negotiations and subnegotiations. The reader touches nothing but the
// session it is given, so it can be driven byte by byte.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Deflater;

struct Server;

namespace telnet {

constexpr unsigned char se = 240, nop = 241, dm = 242, brk = 243, ip = 244, ao = 245, ayt = 246,
                        ec = 247, el = 248, ga = 249, sb = 250, will = 251, wont = 252, do_ = 253,
                        dont = 254, iac = 255, eorMark = 239;

constexpr unsigned char binary = 0, echo = 1, sga = 3, timingMark = 6, ttype = 24, eor = 25,
                        naws = 31, charset = 42, mssp = 70, mccp2 = 86, gmcp = 201;

// A subnegotiation longer than this is dropped with the rest of its sequence.
constexpr std::size_t subnegotiationLimit = 8192;

} // namespace telnet

// An option we speak: whether we do it ourselves (WILL) and let the client
// do it (DO), whether we offer or ask for it when a connection opens, and
// what it does for the slot when it changes or a subnegotiation arrives.
struct TelnetOption {
    unsigned char code;
    bool ours, his, offer, ask;
    bool mark; // answered each time it is asked for and never kept on (TIMING-MARK)
    void (*changed)(Server& s, int slot, bool ours, bool on);
    void (*subneg)(Server& s, int slot, std::string_view payload);
};
constexpr std::size_t telnetOptionCount = 10;
extern const std::array<TelnetOption, telnetOptionCount> telnetOptions;

// One side of one option (RFC 1143): its state and the queue bit.
struct OptionSide {
    enum : std::uint8_t { no, yes, wantNo, wantYes } state = no;
    bool opposite = false; // a change the other way waits for the answer
};

// What the reader found, in the order the client sent it.
struct TelnetEvent {
    enum Kind : std::uint8_t {
        text,     // plain data bytes
        send,     // bytes to send back (negotiation answers)
        command,  // IP, AYT, AO, BRK, NOP, GA, EC, EL, DM
        subneg,   // a complete subnegotiation of `code`, its payload in bytes
        enabled,  // the option `code` is now on, on our side when `ours`
        disabled, // ... or off
    } kind;
    unsigned char code = 0;
    bool ours = false;
    std::string bytes;
};

// Everything the telnet layer knows about one connection.
struct TelnetSession {
    TelnetSession();
    ~TelnetSession();

    // Per entry of the option table: our side (WILL/WONT) and his (DO/DONT).
    std::array<OptionSide, telnetOptionCount> us{}, him{};
    // Options outside the table that were refused already, by side.
    std::bitset<256> refusedUs, refusedHim;

    // The reader between packets.
    enum class Read : std::uint8_t {
        data,
        iac,
        verb,
        sb,
        sbIac,
        sbDrop,
        sbDropIac
    } read = Read::data;
    unsigned char verb = 0;
    std::string sub; // the subnegotiation so far, option byte first

    // What the client told about itself.
    int width = 0, height = 0;
    std::string clientName; // first terminal type, e.g. "MUDLET 4.17"
    std::string terminal;   // second terminal type, e.g. "ANSI-TRUECOLOR"
    int mtts = 0;           // MTTS capability bits, 0 when the client sent none
    int ttypeAsked = 0;     // how many SEND requests went out
    bool utf8 = false;      // the client agreed to UTF-8 (CHARSET)
    std::string gmcpClient; // Core.Hello "client" and "version"
    std::vector<std::string> gmcpSupports;

    // Output compression (MCCP2) once the client agreed to it.
    std::unique_ptr<Deflater> deflater;
    // The server's count of sessions with GMCP on, while this one is in it.
    std::shared_ptr<int> gmcpCount;
};

// Whether an option is on, on our side or on his.
bool telnetEnabled(const TelnetSession& t, unsigned char option, bool ours);
// Reads the bytes a client sent, adding what they mean to events.
void readTelnet(TelnetSession& t, std::string_view bytes, std::vector<TelnetEvent>& events);
// Asks for an option to be turned on or off on one side; what must be sent
// goes to events. A request that would change nothing sends nothing.
void askOption(TelnetSession& t, unsigned char option, bool ours, bool on,
               std::vector<TelnetEvent>& events);
// The requests a connection opens with: our offers and what we ask of him.
void openingRequests(TelnetSession& t, std::vector<TelnetEvent>& events);
// IAC SB option payload IAC SE, with IAC in the payload doubled.
std::string subnegotiation(unsigned char option, std::string_view payload);
// A client name for the logbook and the console, "" when none was told.
std::string clientDescription(const TelnetSession& t);
