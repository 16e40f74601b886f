// The whole state of one talker. Modules are free functions over a Server;
// nothing else is global, so several servers can live in one process.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "core/hooks.h"
#include "platform/platform.h"

constexpr int versionMajor = 1;
constexpr int versionMinor = 0;
constexpr int versionRevision = 0;

// Stages of a slot: 0 name, 1 password, 2 password again, 3 logged on,
// 4 line editor, 5 editor menu, 6 yes/no question.
enum Stage : int {
    stageName = 0,
    stagePassword = 1,
    stageRetype = 2,
    stageLoggedOn = 3,
    stageEditor = 4,
    stageEditorMenu = 5,
    stageConfirm = 6,
};

// Lines 1..15 of a text most users never write (editor, mail, profile): held
// only once a line is set, so that an idle slot costs a pointer.
class LazyLines {
public:
    using Lines = std::array<std::string, 16>;
    LazyLines() = default;
    LazyLines(const LazyLines& other)
        : lines(other.lines ? std::make_unique<Lines>(*other.lines) : nullptr) {}
    LazyLines(LazyLines&&) noexcept = default;
    LazyLines& operator=(const LazyLines& other) {
        if (this != &other) lines = other.lines ? std::make_unique<Lines>(*other.lines) : nullptr;
        return *this;
    }
    LazyLines& operator=(LazyLines&&) noexcept = default;

    std::string& operator[](std::size_t i) {
        if (!lines) lines = std::make_unique<Lines>();
        return (*lines)[i];
    }
    const std::string& operator[](std::size_t i) const {
        static const std::string none;
        return lines ? (*lines)[i] : none;
    }
    Lines copy() const { return lines ? *lines : Lines{}; }
    // Every line empty again, and the memory given back.
    void clear() { lines.reset(); }

private:
    std::unique_ptr<Lines> lines;
};

struct TelnetSession;
class ChannelScope;
// Why a connection ends; the logbook line of every end says so.
enum class LeaveReason {
    quit,
    idleTimeout,
    loginTimeout,
    peerClosed,
    connectionError, // a reset or a failed send, reported by the socket layer
    writeError,      // found gone when the talker wrote to it
    removedByStaff,
    flooding,
    loggedOnAgain, // the same user logged on over a new connection
    wrongPasswords,
    suicide,
    bannedSite,
    tooManyLogons, // from one address
    linkClosed,    // a visitor whose link to his home talker ended
    wentHome,      // a visitor whose home talker called him back
    closeDown,
};

struct alignas(64) UserSlot {
    // What the walks over every slot read (a line to a room, a look, a search
    // for a name) comes first and fills the first two cache lines, so that a
    // walk over thousands of slots reads two lines of each, not a dozen.
    bool inUse = false;
    bool socketOpen = false;
    // A send found the connection gone: nothing more is written to it, and the
    // loop closes it once the running handler has returned.
    bool dead = false;
    bool remote = false;
    bool listening = true;
    bool visible = true;
    // telnet has a deflater: kept here so that a write need not reach into the
    // session.
    bool compressing = false;
    bool adapted = false; // its bytes pass through Hooks::adapter (a browser)
    int stage = stageName;
    int rank = 1;
    int conn = -1;         // connection number in the socket layer, -1 none
    ConnHandle connHandle; // what writes to conn go through
    std::string room;
    std::string name;
    std::string desc = "is new here";

    int socket = 0;
    bool afk = false;
    std::string age = "Unknown";
    bool arrested = false;
    bool charecho = false;
    LazyLines editLines;
    int editPurpose = 0;
    int editCount = 0;
    std::string email = "Unset";
    std::string enter_msg = "enters from the";
    std::string exit_msg = "goes off to the";
    bool expires = true;
    std::string gender = "Neither";
    std::string icq = "Unset";
    int idle = 0;
    std::string input;
    std::string invites;
    double lastlogin = 0;
    std::string lastsite = "Nobody knows";
    int listIndex = -2;
    int logins = 0;
    bool muzzled = false;
    int homeLink = 0;
    bool newUser = false;
    std::string lastLine;
    int confirm = 0;
    std::string mailTo;
    LazyLines mailLines;
    int pager = 32;
    std::string password;
    LazyLines profile;
    std::int32_t verification_code = 0;
    bool forward_email = false;
    bool verified_email = false;
    double wasonfor = 0;
    double totaltime = 0;
    int unarrest_lev = 0;
    bool unread = false;
    std::string homepage = "Unset";

    // Connection bookkeeping of our own socket layer.
    std::uint64_t serial = 0;         // changes with every connection the slot serves
    bool hashing = false;             // a password hash for this slot is under way
    bool hostLookedUp = false;        // the reverse lookup of the peer has answered
    std::list<std::string> heldLines; // lines typed while hashing; a list costs nothing empty
    bool afterCR = false;             // the last byte received was a CR
    int loginTicks = 0;               // heartbeat ticks since the connect, while logging on
    int failedLogons = 0;             // wrong passwords typed on this connection
    // The connection's telnet options; none for visitors from other talkers.
    std::shared_ptr<TelnetSession> telnet;
};

// A slot whose connection was found gone, and why, until the loop closes it.
struct DeadSlot {
    int slot = 0;
    std::uint64_t serial = 0;
    LeaveReason why;
};

enum AccessType : int { accessPublic = 0, accessPrivate = 1, accessStaff = 2 };

struct Room {
    int accessType = accessPublic;
    std::string exitList;
    std::array<std::string, 16> review; // 1..15, 15 newest
    std::array<std::string, 31> exits;  // 0..30
    std::string name;
    std::string topic;
    bool fixed = false;
};

struct Server;
class FileWriter;
// What a command's handler is called with: the typed line's 21 words
// (words[0] the command word, single spaces separate) and the rest of the
// line after the command word.
struct CommandCall {
    std::array<std::string, 21> words;
    std::string args;
};
using CommandHandler = void (*)(Server&, int slot, const CommandCall& call);

struct Command {
    std::string name;
    int level = 0;
    CommandHandler handler = nullptr;
};

// The core's own settings; each feature keeps the settings it reads.
struct Config {
    int main_port = 0;
    int netlink_port = 0;
    int http_port = 0;
    int tls_port = -1;   // telnet over TLS; -1 none
    int https_port = -1; // the web pages over TLS; -1 none
    std::string tls_certificate = "tls.crt";
    std::string tls_key = "tls.key";
    std::string talker_name;
    std::string email_address;
    int maxUsers = 100;
    bool allow_gatecrashing = false;
    int purge_period = 0;
    int idle_user_timeout = 15;
    int gatecrash_level = 0;
    int swear_ban = 0;
    int timeout_level = 0; // timeout_max_level / max_timeout_level
    bool site_at_startup = false;
    int password_cost = 5;
};

struct Server {
    Platform platform;
    std::string dir; // program directory; every data path is below it

    std::vector<UserSlot> users; // 0 scratch, 1..n live
    std::vector<Room> rooms;     // 0 Jail, 1 main room
    std::vector<Command> commands;
    std::vector<std::string> rankNames;
    std::vector<std::string> swears;

    Config config;
    std::vector<std::string> arguments;              // the command line, without the program
    std::array<int, 3> portArguments = {-1, -1, -1}; // ports the command line gave, by listener
    bool booting = false;
    bool rebootStart = false;
    bool noSplash = false;
    std::string loginScreen;         // as read from the file
    std::string loginScreenRendered; // the same text with colour codes turned to ANSI
    std::string tlsFingerprint;      // of the talker's own certificate; "" without TLS

    // Logbook: the six recent lines, the status text and the 200-entry ring.
    std::vector<std::string> syslog;
    std::array<std::string, 200> logbook;
    int logbookPos = 0;
    bool logging = true;
    std::string statusText;

    std::vector<std::string> connectionsList;
    long linesReceived = 0;
    long loginsCounted = 0;

    int shutdownMode = 0;
    int shutdownCountdown = 0;
    bool closing = false; // the close-down has run
    double startedAt = 0; // when the listeners opened, seconds since 1970 (UTC)

    Hooks hooks;

    std::unique_ptr<SocketEvents> socketEvents;
    // Who answers each connection's events, recorded when it is made: a telnet
    // slot (slotOwner, the slot in slotOfConn) or the connection hooks at
    // that index.
    std::unordered_map<int, int> connOwner;
    std::unordered_map<int, int> slotOfConn;
    // Slots marked dead, in the order they were found, for the loop to close.
    std::vector<DeadSlot> deadSlots;
    std::uint64_t nextSerial = 1;

    // Writes the stored files off the event loop; none in tests, which then
    // write at once.
    std::shared_ptr<FileWriter> writer;
    int hashesPending = 0; // asynchronous password hashes not yet answered
    // Logon hashes waiting for a place, by peer address, and the addresses in
    // turn; with how many hashes (waiting or running) each address has.
    std::unordered_map<std::string, std::deque<std::function<void()>>> hashesWaiting;
    std::deque<std::string> hashTurns;
    std::unordered_map<std::string, int> hashesOfAddress;
    // Logons that wait for their peer's name, by slot.
    std::unordered_map<int, std::function<void()>> afterHostName;
    // Times of the recent failed logons of each peer address, oldest first.
    std::unordered_map<std::string, std::deque<double>> logonFailures;
    const ChannelScope* speech = nullptr; // the speech command sending now, if any
    // Telnet sessions with GMCP on: while none is, no GMCP event walks the slots.
    // Shared with the sessions, which may outlive the server's other state.
    std::shared_ptr<int> gmcpSessions = std::make_shared<int>(0);
};

constexpr int slotOwner = -1;
constexpr int staffLevel = 3;
// The pager a connection starts with, which new accounts keep until changed.
constexpr int connectionPager = 27;
constexpr int loginTimeoutTicks = 3;
// What an anonymous client may cost: lines held while its password is checked,
// hashes waiting for a worker, connections logging on from one address.
constexpr std::size_t heldLinesLimit = 4;
constexpr int hashQueueMinimum = 32;
// Places beyond it for each hash worked on at once: the hashers take the next
// from what waits in the channel while the loop is busy with a long turn
// (logging on among thousands), instead of waiting for it to hand them more.
constexpr int hashPlacesPerHasher = 6;
constexpr int loginsPerAddressLimit = 10;

// How many hashes may be sent or waiting at once.
inline int hashQueueLimit(const Server& s) {
    const int hashers = s.platform.hasher ? s.platform.hasher->parallelism() : 1;
    return std::max(hashQueueMinimum, hashPlacesPerHasher * std::max(1, hashers));
}

// Highest live slot number (n).
inline int slotCount(const Server& s) {
    return static_cast<int>(s.users.size()) - 1;
}

// "Now" in local seconds; 0 without a clock.
inline double now(const Server& s) {
    return s.platform.clock ? s.platform.clock->localSeconds() : 0;
}

// A feature's own state, created on first use.
template <class T> T& featureState(Server& s) {
    for (auto& [type, state] : s.hooks.state)
        if (type == typeid(T)) return *static_cast<T*>(state.get());
    auto state = std::make_shared<T>();
    s.hooks.state.emplace_back(typeid(T), state);
    return *state;
}

// The same state when it exists, else nullptr.
template <class T> T* findFeatureState(const Server& s) {
    for (const auto& [type, state] : s.hooks.state)
        if (type == typeid(T)) return static_cast<T*>(state.get());
    return nullptr;
}
