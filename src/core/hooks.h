// Where features hook into the core. The core runs what is registered here
// and names no feature itself; each feature fills in its hooks from its own
// register function before the server starts.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/platform.h"

struct Server;

// Startup steps after the first-run install, in the order they run.
enum StartupPhase : int {
    startInstall,   // first run: install the default talker
    startRanks,     // false ends the program
    startArguments, // the command line
    startSettings,  // fenmarrow.s
    startPatches,   // pending patches and plugins
    startColours,   // colour codes and constants
    startGraph,     // the activity graph
    startFonts,     // figlet fonts
    startRooms,     // false ends the program
    startNetlinks,  // the link table
    startCommands,  // the command table; features add their command rows here
    startSpool,     // spooled mail
    startTree,      // the console's viewer and tree
    startLoginScreen,
    startSwears,
    startClones,    // the clone table
    startListeners, // false ends the program
    startAutoLinks, // links that connect at startup
    startPhaseCount
};

// Heartbeat steps, in the order a tick runs them.
enum TickPhase : int {
    tickSlots,     // trim the slot table
    tickGraph,     // close the activity graph's minute
    tickUsers,     // idle time, time on, timeouts
    tickKeepalive, // netlink keepalives
    tickMail,      // one queued mail delivery
    tickRequests,  // web requests past their time
    tickTree,      // the console's user page
    tickPhaseCount
};

// Close-down steps, in order.
enum CloseDownPhase : int {
    closeLinks, // tell every link and close it
    closeUsers, // tell, drop and save every user
    closeSpool, // keep what mail still waits
    closePhaseCount
};

// One step of a phase; false from a startup step ends the program.
struct HookStep {
    std::string name;
    std::function<bool(Server&)> run;
};

// The events of connections that are not telnet users (web requests, links,
// the mail relay), under the name their feature records its connections by.
struct ConnectionHooks {
    std::string name;
    std::function<void(Server&, int conn)> connected, data, peerClosed, error;
    std::function<void(Server&, int conn, const std::string& name)> hostName;
};

// A slot whose connection speaks something other than telnet (a browser's
// WebSocket): the feature reads and writes its telnet-coded stream, so the
// core serves it like any telnet client.
struct SlotAdapter {
    // The bytes the client has sent, as telnet input.
    std::function<std::string(Server&, int slot)> read;
    // Bytes the core writes to the slot, telnet-coded.
    std::function<void(Server&, int slot, std::string_view bytes)> write;
};

using SlotNotice = std::function<void(Server&, int slot)>;

// What the links to other talkers offer the core; empty while none are hooked in.
struct LinkHooks {
    // Sends one protocol text, LF-ended, on a link connection.
    std::function<void(Server&, int conn, std::string_view text)> send;
    // go with an argument: true when the argument named a link and was handled.
    std::function<bool(Server&, int slot, const std::string& args)> go;
    // home: brings a user back from the talker he is visiting.
    std::function<void(Server&, int slot)> home;
    // Mail to "name@link": whether the address names a link, and taking over
    // a written mail (lines 1 to 15) for the user there.
    std::function<bool(const Server&, const std::string& address)> mailAddress;
    std::function<void(Server&, int slot, const std::string& address,
                       const std::array<std::string, 16>& lines)>
        sendMail;
};

struct Hooks {
    std::array<std::vector<HookStep>, startPhaseCount> startup;
    std::array<std::vector<HookStep>, tickPhaseCount> tick;
    std::array<std::vector<HookStep>, closePhaseCount> closeDown;
    // What answers a connection waiting on a listener (netlink, web, HTTPS).
    std::array<std::function<void(Server&)>, listenerCount> accept;
    std::vector<ConnectionHooks> connections;
    // A line typed at a stage the core does not handle (the editor's).
    std::array<std::function<void(Server&, int slot)>, 8> stageLine;
    std::vector<SlotNotice> logon, logoff, disconnect;
    SlotAdapter adapter;
    LinkHooks link;
    // State of features that keep more than a table, created when first used.
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state;
    bool coreAdded = false;
};

void addStartupStep(Server& s, StartupPhase phase, std::string name,
                    std::function<bool(Server&)> run);
void addTickStep(Server& s, TickPhase phase, std::string name, std::function<void(Server&)> run);
void addCloseDownStep(Server& s, CloseDownPhase phase, std::string name,
                      std::function<void(Server&)> run);
// Runs the steps of one phase in order; false when a step asks to end.
bool runStartupPhase(Server& s, StartupPhase phase);
void notify(Server& s, const std::vector<SlotNotice>& notices, int slot);
// Sends a protocol text on a link connection, through the links when they are hooked in.
void sendLinkText(Server& s, int conn, std::string_view text);
// Records, once as it is made or accepted, that the connection's events go to
// the connection hooks of that name.
void ownConnection(Server& s, int conn, std::string_view owner);
// Gives a connection back to the socket layer and forgets its owner.
void releaseConnection(Server& s, int conn);
