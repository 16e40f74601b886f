/*
 * Reads the link files into the table, opens outgoing links and decides which callers on the
 * netlink port may start a handshake. An outgoing link takes its own record at once, while a
 * caller is first compared with the sites in the table. When host names need a lookup the caller
 * waits in the shared state; each answer lowers its count, and the last one leads to admission or
 * refusal. The looked-up addresses stay there for later callers until the table is reloaded.
 */
#include <algorithm>

#include "core/files.h"
#include "core/output.h"
#include "core/text.h"
#include "netlink/links.h"

NetlinkState& linkState(Server& s) {
    return featureState<NetlinkState>(s);
}

// Indexing the map creates a default entry (not pending, link -1) for a slot that has none.
// awayLink and transferPending use find instead, so asking about a slot adds nothing.
AwaySlot& awaySlot(Server& s, int slot) {
    return linkState(s).away[slot];
}

// A server without link state and a slot without an entry both give -1, the same as a user who
// visits nowhere.
int awayLink(const Server& s, int slot) {
    const NetlinkState* state = findFeatureState<NetlinkState>(s);
    if (!state) return -1;
    const auto found = state->away.find(slot);
    return found != state->away.end() ? found->second.link : -1;
}

bool transferPending(Server& s, int slot) {
    const auto& away = linkState(s).away;
    const auto found = away.find(slot);
    return found != away.end() && found->second.pending;
}

const char* linkStateName(int state) {
    // The order must follow LinkState, because the state is the index: 3 gives Operational. A new
    // state needs its name here, and the bound below relies on linkError being the last one.
    static const char* const names[] = {"Down",        "Connecting", "Verifying",
                                        "Operational", "Closing",    "Error"};
    return state >= 0 && state <= linkError ? names[state] : "";
}

namespace {

void refreshNetlinkTree(Server& s) {
    if (!s.booting && netlinks(s).size() > 1 && s.platform.console)
        s.platform.console->refreshTree("NETLINKS");
}

// A file that cannot be read leaves the record at its defaults, access none included. When a key
// appears twice the later line wins, and unknown keys are passed over.
void readLinkFile(Server& s, NetlinkRecord& link, const std::string& path) {
    auto lines = readLines(path);
    if (!lines) return;
    for (const std::string& line : *lines) {
        auto setting = parseSettingsLine(line);
        if (!setting) continue;
        const auto& [key, value] = *setting;
        if (key == "site") {
            link.site = value;
        } else if (key == "netport") {
            // The range is checked on the number before it is cast to int. A value of 70000 is
            // logged and netport keeps what it had.
            if (!isNumber(value))
                logEvent(s, "~FRNetlink " + link.name + ": netport is not a number");
            else if (const double port = leadingNumber(value); port < 0 || port > 65535)
                logEvent(s, "~FRNetlink " + link.name + ": netport is not a port number");
            else
                link.netport = static_cast<int>(port);
        } else if (key == "password") {
            link.password = value;
        } else if (key == "autoconnect") {
            link.autoconnect = isYes(value);
        } else if (key == "incoming") {
            link.incoming = isYes(value);
        } else if (key == "outgoing") {
            link.outgoing = isYes(value);
        } else if (key == "room") {
            link.room = value;
        } else if (key == "max_visitors") {
            // Large values are capped, so 40000 becomes 32767. A negative value or one that is no
            // number is logged and leaves the field alone; its default of -1 means the server-wide
            // setting applies.
            if (isNumber(value) && leadingNumber(value) >= 0)
                link.max_visitors = static_cast<int>(std::min(leadingNumber(value), 32767.0));
            else
                logEvent(s, "~FRNetlink " + link.name + ": max_visitors is not a number");
        } else if (key == "tls") {
            link.tls = isYes(value);
        } else if (key == "fingerprint") {
            link.fingerprint = value;
        }
    }
    // Worked out after the loop because the two keys may come in either order. Both set to yes
    // gives 1 | 2 = 3, which is accessBoth.
    link.access = (link.incoming ? accessIn : 0) | (link.outgoing ? accessOut : 0);
}

// Tells literal addresses from host names, which need a lookup. A dot or colon is required because
// a word such as cafe is made of hex digits alone and would otherwise pass.
bool looksLikeAddress(const std::string& site) {
    return !site.empty() && std::all_of(site.begin(), site.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
    }) && (site.find('.') != std::string::npos || site.find(':') != std::string::npos);
}

bool siteListed(Server& s, const std::string& address, bool tlsOnly = false) {
    for (const NetlinkRecord& link : netlinks(s))
        if ((!tlsOnly || link.tls) && linkListsAddress(s, link, address)) return true;
    return false;
}

// The pointer goes into a vector, so it is good only until a caller is added or removed.
PendingCaller* findCaller(Server& s, int conn) {
    for (PendingCaller& c : linkState(s).callers)
        if (c.conn == conn) return &c;
    return nullptr;
}

void removeCaller(Server& s, int conn) {
    auto& callers = linkState(s).callers;
    callers.erase(std::remove_if(callers.begin(), callers.end(),
                                 [conn](const PendingCaller& c) { return c.conn == conn; }),
                  callers.end());
}

// Every answer is in: the caller is admitted or turned away.
void decideCaller(Server& s, int conn) {
    PendingCaller* caller = findCaller(s, conn);
    // Runs after each answer; the caller may be gone already, or other names may still be open.
    if (!caller || caller->lookupsLeft > 0) return;
    // Copied because removeCaller destroys the entry that caller points to. The entry goes before
    // the verdict, so the connection is no longer pending when admitLink or refuseLink gets it.
    const std::string address = caller->address;
    removeCaller(s, conn);
    if (siteListed(s, address)) {
        admitLink(s, conn);
        return;
    }
    logEvent(s, "~FRNetlink connection from an unlisted site refused: ~RS" + address);
    refuseLink(s, conn, 1);
}

// With eight callers waiting, the ninth is refused with code 2; an unlisted site gets code 1.
constexpr int maxPendingCallers = 8;

} // namespace

// Strips the seven-character prefix of an IPv4 address mapped into IPv6, so that one host compares
// equal in either notation.
std::string plainAddress(std::string address) {
    if (startsWith(address, "::ffff:")) address.erase(0, 7);
    return address;
}

// The address must already have gone through plainAddress, as only the site's side is stripped
// here. The site text is compared first, then the last lookup of its name. A name not looked up
// yet gives false, which is why checkCaller may have to wait for answers.
bool linkListsAddress(Server& s, const NetlinkRecord& link, const std::string& address) {
    if (link.name.empty() || link.site.empty()) return false;
    if (plainAddress(link.site) == address) return true;
    auto known = linkState(s).siteAddresses.find(toLower(link.site));
    if (known == linkState(s).siteAddresses.end()) return false;
    for (const std::string& a : known->second)
        if (plainAddress(a) == address) return true;
    return false;
}

bool loadNetlinks(Server& s) {
    setStatus(s, "Loading Netlinks");
    const std::string folder = dataPath(s, "Netlinks");
    const std::vector<std::string> files = listFiles(folder, ".S");
    const std::size_t n = files.size();
    // Three link files give seven records: three for the files and four for reception.
    netlinks(s).resize(n + receptionRecords);
    for (const NetlinkRecord& link : netlinks(s)) {
        if (link.state != linkDown) {
            setStatus(s, "There are active Netlinks, cannot reload");
            return false;
        }
    }
    // Each record starts afresh, so a key deleted from a file does not keep its old value.
    for (NetlinkRecord& link : netlinks(s)) link = NetlinkRecord{};
    for (std::size_t i = 0; i < files.size() && i < maxLinkFiles; ++i) {
        NetlinkRecord& link = netlinks(s)[i];
        // Cuts the two characters of the suffix: Oak.S becomes the link Oak.
        link.name = files[i].substr(0, files[i].size() - 2);
        readLinkFile(s, link, folder + "/" + files[i]);
    }
    // The sites may have changed with the files. checkCaller looks names up again when it finds
    // them unknown.
    linkState(s).siteAddresses.clear();
    if (s.platform.console && !s.booting) s.platform.console->refreshTree("TREE");
    refreshNetlinkTree(s);
    return true;
}

void autoConnectLinks(Server& s) {
    bool any = false;
    for (std::size_t i = 0; i < netlinks(s).size(); ++i) {
        if (!netlinks(s)[i].autoconnect) continue;
        connectLink(s, static_cast<int>(i));
        netlinks(s)[i].autoStarted = true;
        any = true;
    }
    if (any) logEvent(s, "Automaticlly connecting Netlinks");
}

// Returns without a message when the index is out of range, the link is in use or there is no
// socket layer. A failed connectTo leaves the record Down, so it can be tried again.
void connectLink(Server& s, int index) {
    if (index < 0 || index >= static_cast<int>(netlinks(s).size())) return;
    NetlinkRecord& link = netlinks(s)[index];
    if (link.linkSocket != 0 || link.state != linkDown || !s.platform.sockets) return;
    const int conn = s.platform.sockets->connectTo(
        link.site, static_cast<std::uint16_t>(std::clamp(link.netport, 0, 65535)));
    if (conn <= 0) return;
    ownConnection(s, conn, "netlink");
    // Connection and state are set before startHandshake, so linkOfSocket can already find the
    // record by then.
    netlinks(s)[index].linkSocket = conn;
    netlinks(s)[index].state = linkConnecting;
    startHandshake(s, conn, false);
    refreshNetlinkTree(s);
}

int linkOfSocket(const Server& s, int conn) {
    // Idle records hold connection 0, so without this test 0 would find the first of them.
    if (conn == 0) return -1;
    for (std::size_t i = 0; i < netlinks(s).size(); ++i)
        if (netlinks(s)[i].linkSocket == conn) return static_cast<int>(i);
    return -1;
}

void updateActiveNetlinks(Server& s) {
    showLinkCount(s);
    refreshNetlinkTree(s);
}

// Admits or refuses at once when what is known is enough, else starts one lookup for each host
// name in the table and leaves the verdict to decideCaller.
void checkCaller(Server& s, int conn) {
    const std::string address = plainAddress(s.platform.sockets->peerAddress(conn));
    NetlinkState& state = linkState(s);
    std::vector<std::string> names;
    for (const NetlinkRecord& link : netlinks(s))
        if (!link.name.empty() && !link.site.empty() && !looksLikeAddress(link.site))
            names.push_back(toLower(link.site));
    // The password will be checked against the link that names the caller's
    // host, so every name must be known before a listed caller goes on.
    const bool namesKnown = std::all_of(names.begin(), names.end(), [&state](const auto& name) {
        return state.siteAddresses.count(name) > 0;
    });
    // Without a resolver, waiting for names would gain nothing, so a listed address is enough.
    if (siteListed(s, address) && (namesKnown || !s.platform.resolver)) {
        admitLink(s, conn);
        return;
    }
    if (names.empty() || !s.platform.resolver) {
        logEvent(s, "~FRNetlink connection from an unlisted site refused: ~RS" + address);
        refuseLink(s, conn, 1);
        return;
    }
    // Callers waiting for lookups are held within a small bound.
    if (static_cast<int>(state.callers.size()) >= maxPendingCallers) {
        refuseLink(s, conn, 2);
        return;
    }
    // The names may have moved since they were last looked up.
    state.callers.push_back({conn, address, static_cast<int>(names.size()), now(s)});
    // Two links with the same host put its name in the list twice, and both lookups are counted.
    // With two names lookupsLeft goes 2, 1, 0, and only the last answer decides.
    for (const std::string& name : names) {
        s.platform.resolver->lookup(name, [&s, conn, name](std::vector<std::string> addresses) {
            // Searched anew by connection number, since the caller may have hung up or been
            // dropped meanwhile. The answer is stored even then, for the next caller.
            PendingCaller* caller = findCaller(s, conn);
            linkState(s).siteAddresses[name] = std::move(addresses);
            if (!caller) return;
            --caller->lookupsLeft;
            decideCaller(s, conn);
        });
    }
}

// Only links with tls set are compared. A site given by host name matches only if its last lookup
// is still stored.
bool callerSpeaksTls(Server& s, int conn) {
    return siteListed(s, plainAddress(s.platform.sockets->peerAddress(conn)), true);
}

bool isPendingCaller(const Server& s, int conn) {
    const NetlinkState* state = findFeatureState<NetlinkState>(s);
    if (!state) return false;
    for (const PendingCaller& c : state->callers)
        if (c.conn == conn) return true;
    return false;
}

// Numbers are gathered first because removeCaller erases from the list being walked. With
// timedOutOnly set, a caller waiting since 100 stays at 159 and is dropped at 160.
void dropPendingCallers(Server& s, bool timedOutOnly) {
    std::vector<int> dropped;
    for (const PendingCaller& c : linkState(s).callers)
        if (!timedOutOnly || now(s) - c.since >= 60) dropped.push_back(c.conn);
    for (int conn : dropped) {
        removeCaller(s, conn);
        if (s.platform.sockets) {
            s.platform.sockets->close(conn);
            releaseConnection(s, conn);
        }
    }
}
