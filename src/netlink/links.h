// The parts of the link feature that share its table and connections: the
// link files and connections (links.cpp), the wire protocol (protocol.cpp),
// travel (travel.cpp), net mail (netmail.cpp) and the commands.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/server.h"
#include "netlink/linktable.h"

// What the links keep beyond the table.
struct LinkConnection {
    double since = 0;                         // when the connection started its handshake
    std::string blockHead = {};               // "MSG name" or "MAIL to from" while a block is open
    std::vector<std::string> blockLines = {}; // its lines so far
    std::size_t blockSize = 0;
    bool closing = false;
    bool heard = false; // the caller has sent something
};

// A caller on the netlink port whose address is being checked against the sites.
struct PendingCaller {
    int conn = 0;
    std::string address;
    int lookupsLeft = 0;
    double since = 0;
};

// A caller whose wrong password is answered late; it holds no reception record.
struct SlowedCaller {
    int conn = 0;
    double due = 0;
};

// A mail for a user of a linked talker, until that talker has taken it.
struct NetMail {
    std::string to, from, link;
    std::vector<std::string> lines;
    int conn = 0; // the link connection it was offered on, 0 while it waits
    std::string spoolFile;
};

// A local user's transfer under way, the link connection of the talker he
// visits (-1 none), and the room he left for it.
struct AwaySlot {
    bool pending = false;
    int link = -1;
    std::string room;
};

struct NetlinkState {
    std::map<int, LinkConnection> conns;
    std::vector<PendingCaller> callers;
    std::map<std::string, std::vector<std::string>> siteAddresses; // last answers
    std::map<std::string, std::vector<double>> wrongPasswords;     // by caller's address
    std::vector<SlowedCaller> slowed;
    std::map<int, int> pendingLink; // slot -> link connection its transfer went on
    std::map<int, AwaySlot> away;   // by slot, until the slot is freed
    std::vector<NetMail> outbox;
};

NetlinkState& linkState(Server& s);
AwaySlot& awaySlot(Server& s, int slot);
// The user in the slot has asked to cross a link and waits for the answer.
bool transferPending(Server& s, int slot);
// The link connection of the talker the user in the slot visits; -1 none.
int awayLink(const Server& s, int slot);

// Link files, connections and counts (links.cpp).
constexpr int maxLinkFiles = 22;
// Callers verifying at once, beyond the link files: a silent one cannot keep a peer out.
constexpr int receptionRecords = 4;
bool loadNetlinks(Server& s);
void autoConnectLinks(Server& s);
void connectLink(Server& s, int index);
int linkOfSocket(const Server& s, int conn);
const char* linkStateName(int state);
void updateActiveNetlinks(Server& s);
// The console's count of operational links.
void showLinkCount(Server& s);
// Whether the link's site names the address (directly or by its last lookup).
bool linkListsAddress(Server& s, const NetlinkRecord& link, const std::string& address);
// The peer's address as the site lists compare it.
std::string plainAddress(std::string address);
// A caller on the netlink port: checks its address against the sites, then
// admits or refuses it.
void checkCaller(Server& s, int conn);
bool isPendingCaller(const Server& s, int conn);
// The caller's site is that of a link that speaks TLS.
bool callerSpeaksTls(Server& s, int conn);
void dropPendingCallers(Server& s, bool timedOutOnly);
bool isSlowedCaller(const Server& s, int conn);
void forgetSlowedCaller(Server& s, int conn);

// The wire protocol (protocol.cpp).
extern const char* const greeting;
void sendLink(Server& s, std::string_view text, int conn);
void sendLinkMessage(Server& s, int conn, const std::string& name, std::string_view text);
void closeLink(Server& s, int conn);
// A caller that passed the site check: greeting, then the handshake.
void admitLink(Server& s, int conn);
// Turns a caller away after the greeting, as peers expect.
void refuseLink(Server& s, int conn, int code);
void linkConnected(Server& s, int conn);
void receiveLink(Server& s, int conn);
void keepLinksAlive(Server& s);
void closeStaleHandshakes(Server& s);
// A link that speaks TLS shows the certificate its file pins; false (logged)
// when it does not.
bool pinnedPeer(Server& s, int conn, const NetlinkRecord& link);
// A new link connection: its handshake starts now.
void startHandshake(Server& s, int conn, bool incoming);
// Callers waiting for a late answer hear it now (close-down).
void closeSlowedCallers(Server& s);
// A line of user text as a peer must get it: never read as a protocol message.
std::string guardedLine(std::string_view line);
// Text from a peer as local users may see it: no escape sequences or control bytes.
std::string plainPeerText(std::string_view text);
// The socket layer's reason when a link connection fails.
void linkFailed(Server& s, int conn);
int findSlotByName(const Server& s, const std::string& name);

// Travel (travel.cpp).
bool goNetlink(Server& s, int slot, const std::string& args);
void comeHome(Server& s, int slot);
void returnFromLink(Server& s, int slot);
void arriveVisitor(Server& s, int conn, const std::array<std::string, 21>& words);
void crossLink(Server& s, int conn, const std::string& name);
void refuseCrossing(Server& s, int conn, const std::string& name, const std::string& code);
void visitorAction(Server& s, int conn, const std::string& message);
void releaseVisitor(Server& s, int conn, const std::string& name);
void removedThere(Server& s, int conn, const std::string& name);
// A local user leaves this talker while across a link, or waiting to cross:
// the peer is told, so that his visitor there goes too.
void leftWhileAway(Server& s, int slot);
std::string statisticsBlock(Server& s);

// What the links do when a user speaks, is shown or moves (events.cpp).
void registerLinkEvents(Server& s);

// Net mail (netmail.cpp): true when the message was one of its own.
bool netMailMessage(Server& s, int conn, const std::array<std::string, 21>& words);
// A "MAIL to from" block up to its "ENDMAIL".
void receiveNetMail(Server& s, int conn, const std::string& head, std::vector<std::string> lines);
// The link has become Operational: offer it the mail that waits for it.
void offerNetMail(Server& s, int index);
// The link closes: mail offered on it waits again.
void linkMailClosed(Server& s, int conn);
void registerNetMail(Server& s);
