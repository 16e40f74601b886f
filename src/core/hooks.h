// Where features hook into the core. The core runs what is registered here
// and names no feature itself; each feature fills in its hooks from its own
// register function before the server starts.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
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

// What happens to a user or a room that a feature may take part in; each is
// empty while no feature fills it.
struct UserEvents {
    // A logged-on user speaks (typed a line, empty too; first is its first
    // character as typed, before the swear filter): true when a feature took
    // the line instead of the command interpreter.
    std::function<bool(Server&, int slot, const std::string& line, char first)> speaks;
    // A remote user's output is produced (rendered text): whoever serves the
    // slot delivers it.
    std::function<void(Server&, int slot, std::string_view rendered)> output;
    // go with an argument: true when it named a place that is no room here
    // and the feature moved the user (or told him why not).
    std::function<bool(Server&, int slot, const std::string& args)> moves;
    // home: false when the user is not away anywhere.
    std::function<bool(Server&, int slot)> returns;
    // A user's session moves to another slot (a logon takes it over); what
    // goes on of it is the new slot's, a transfer the old one asked for is not.
    std::vector<std::function<void(Server&, int from, int to)>> sessionMoves;
    // A remote user is put out (by the talker, not by himself).
    std::vector<SlotNotice> putOut;
    // The name of the talker a user visits (none when he is at home), and of
    // the one a remote user comes from.
    std::function<std::optional<std::string>(const Server&, int slot)> visiting;
    std::function<std::string(const Server&, int slot)> visitingFrom;
    // Text said in a room (colour codes): who hears it beyond its users.
    std::vector<std::function<void(Server&, std::string_view room, std::string_view text)>>
        roomHears;
    // A look at a room: the ways out of it to elsewhere (a line, "" none), and
    // the lines for whoever else stands in it.
    std::function<std::string(const Server&, const std::string& room)> roomWays;
    std::function<std::vector<std::string>(const Server&, const std::string& room)> roomPresence;
    // A name is looked up that lives elsewhere ("name@talker"): whether a
    // feature knows it, and handing that feature a mail (lines 1 to 15) for it.
    std::function<bool(const Server&, const std::string& address)> knowsElsewhere;
    std::function<void(Server&, int slot, const std::string& address,
                       const std::array<std::string, 16>& lines)>
        mailsElsewhere;
    // How many links to other talkers the table has room for.
    std::function<int(const Server&)> linkCapacity;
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
    UserEvents events;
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
// Records, once as it is made or accepted, that the connection's events go to
// the connection hooks of that name.
void ownConnection(Server& s, int conn, std::string_view owner);
// Gives a connection back to the socket layer and forgets its owner.
void releaseConnection(Server& s, int conn);
