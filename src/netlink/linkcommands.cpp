/*
 * Gives users the commands to open, close and inspect links, and hooks the link feature into the
 * server. A command turns its argument into an index in the link table, then checks that link's
 * state before it acts. Connection events take another path: an accepted caller is claimed and its
 * address checked, while a lost connection is sorted by whether it was a late refusal, a caller
 * still being checked, or a link. registerNetlink ties both paths to the server through startup
 * steps, hooks, a tick step and a close-down step.
 */
#include "netlink/netlink.h"

#include "core/columns.h"
#include "core/commandtable.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/text.h"
#include "netlink/links.h"

namespace {

// The label is ten characters wide, so later names get ten spaces and line up under the first.
// Reception records have no name and are left out.
std::string servicesList(const Server& s) {
    std::string text = "Services: ";
    bool first = true;
    for (const NetlinkRecord& link : netlinks(s)) {
        if (link.name.empty()) continue;
        text += (first ? "" : std::string(10, ' ')) + link.name + "\r\n";
        first = false;
    }
    return text;
}

// Gives an index into the link table, not a connection number. The empty-name test keeps reception
// records from being chosen.
int linkNamed(const Server& s, const std::string& name) {
    for (std::size_t i = 0; i < netlinks(s).size(); ++i)
        if (!netlinks(s)[i].name.empty() && equalsNoCase(netlinks(s)[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// The link the argument names; -1 after telling the user the usage or the services.
int chosenLink(Server& s, int slot, const std::string& args, const std::string& usage) {
    if (args.empty()) {
        sendTo(s, usage + "\r\n" + servicesList(s), slot);
        return -1;
    }
    const int index = linkNamed(s, args);
    if (index < 0) sendTo(s, "Unknown service\r\n" + servicesList(s), slot);
    return index;
}

void cmdConnect(Server& s, int slot, const CommandCall& call) {
    const int index = chosenLink(s, slot, call.args, "Usage: connect <netlink>");
    if (index < 0) return;
    // Any state but Down counts as active, so a link still connecting or verifying is refused too.
    // connectLink would also return in that case, but without telling the user.
    if (netlinks(s)[index].state != linkDown) return sendTo(s, "This service active\r\n", slot);
    connectLink(s, index);
}

void cmdDisconnect(Server& s, int slot, const CommandCall& call) {
    const int index = chosenLink(s, slot, call.args, "Usage: disconnect <service name>");
    if (index < 0) return;
    // Only Down is turned away, so a link can be cut in the middle of its handshake; rstat is
    // stricter and wants Operational.
    if (netlinks(s)[index].state == linkDown)
        return sendTo(s, "This service is not active\r\n", slot);
    sendTo(s, "Disconnecting service " + netlinks(s)[index].name + "...\r\n", slot);
    closeLink(s, netlinks(s)[index].linkSocket);
}

void cmdRstat(Server& s, int slot, const CommandCall& call) {
    const int index = chosenLink(s, slot, call.args, "Usage: rstat <service name>");
    if (index < 0) return;
    // A peer still in its handshake would take the request for a fault.
    if (netlinks(s)[index].state != linkOperational)
        return sendTo(s, "This service is not active\r\n", slot);
    sendTo(s, "Requesting remote statistics...\r\n", slot);
    sendLink(s, "RSTAT " + s.users[slot].name + "\n", netlinks(s)[index].linkSocket);
}

std::string netstatRow(const Server& s, const NetlinkRecord& link, bool cyan) {
    int in = 0;
    int out = 0;
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        // An idle link has connection 0, and a remote user's homeLink of 0 would otherwise match
        // it.
        if (!u.inUse || link.linkSocket == 0) continue;
        if (u.remote && u.homeLink == link.linkSocket) ++in;
        // awayLink gives -1 for a user who visits no other talker, so he does not count as
        // outgoing.
        if (const int away = awayLink(s, i); away != -1 && away == link.linkSocket) ++out;
    }
    static const char* const access[] = {"Denied ", "In     ", "Out    ", "Both   "};
    const bool up = link.state == linkOperational;
    std::string row = cyan ? "~FT" : "~RS";
    row += padText(link.name, 12) + " " + padText(linkStateName(link.state), 11) + " ";
    // The access value is a bit mask used as an index: in (1) plus out (2) gives 3, Both. Each
    // text, the blank one included, is seven characters wide, which keeps the later columns under
    // cmdNetstat's heading.
    row += link.access >= 0 && link.access <= 3 ? access[link.access] : "       ";
    row += padText(std::to_string(in), 2) + " " + padText(std::to_string(out), 2) + " ";
    // What the peer runs is shown only for an Operational link; otherwise N/A fills the same four
    // and eight columns.
    row += up ? (link.sameSoftware ? "Yes " : "No  ") : "N/A ";
    row += up ? padText(link.remoteVersion, 7) + " " : "N/A     ";
    row += trimRight(padText(link.site + ":" + std::to_string(link.netport), 32));
    return row + "\r\n";
}

void cmdNetstat(Server& s, int slot, const CommandCall&) {
    int rows = 0;
    for (const NetlinkRecord& link : netlinks(s)) {
        if (link.name.empty()) continue;
        // The row count also decides the heading, which goes out just before the first named link,
        // and the colour: rows 0, 2, 4 are cyan.
        if (rows == 0)
            sendTo(s, "~FRName         Status      Access IU OU FN  Version Site~RS\r\n", slot);
        sendTo(s, netstatRow(s, link, rows++ % 2 == 0), slot);
    }
    sendTo(s, rows > 0 ? "\r\n" : "There are no Netlinks on this system\r\n", slot);
}

void acceptCaller(Server& s) {
    const int conn = s.platform.sockets->accept(netlinkListener);
    if (conn < 0) return;
    // Claimed before the address check, because checkCaller can admit or refuse the caller before
    // it returns. The name matches the entry that registerNetlink adds to the connection hooks.
    ownConnection(s, conn, "netlink");
    checkCaller(s, conn);
}

void peerGone(Server& s, int conn) {
    // Slowed and pending callers are kept in lists of their own, so they are only forgotten and
    // released. What is in neither list goes to closeLink.
    if (isSlowedCaller(s, conn)) {
        forgetSlowedCaller(s, conn);
        releaseConnection(s, conn);
        return;
    }
    if (isPendingCaller(s, conn)) {
        auto& callers = linkState(s).callers;
        std::erase_if(callers, [conn](const PendingCaller& c) { return c.conn == conn; });
        releaseConnection(s, conn);
        return;
    }
    closeLink(s, conn);
}

// Every link is told and closed before the users are.
void closeEveryLink(Server& s) {
    // The connection numbers are copied first, so that closing links cannot disturb a walk over
    // the table.
    std::vector<int> open;
    for (const NetlinkRecord& link : netlinks(s))
        if (link.linkSocket != 0) open.push_back(link.linkSocket);
    for (int conn : open) {
        // The farewell goes only to a peer that is still connected; the link is closed here either
        // way.
        if (s.platform.sockets && s.platform.sockets->isConnected(conn))
            sendLink(s, "DISCONNECT\n", conn);
        closeLink(s, conn);
    }
    dropPendingCallers(s, false);
    closeSlowedCallers(s);
}

} // namespace

constexpr CommandRow netlinkCommands[] = {
    {"connect", 5, cmdConnect},
    {"disconnect", 5, cmdDisconnect},
    {"rstat", 4, cmdRstat},
    {"netstat", 4, cmdNetstat},
};

void registerNetlink(Server& s) {
    declareSettings(
        s, {
               {.key = "autoconnect_netlinks",
                .type = SettingType::yesNo,
                .value = &settingOf<NetlinkSettings, &NetlinkSettings::autoconnect_netlinks>},
               {.key = "max_visitors",
                .value = &settingOf<NetlinkSettings, &NetlinkSettings::max_visitors>},
           });
    addStartupStep(s, startNetlinks, "netlinks", [](Server& s) {
        loadNetlinks(s);
        return true;
    });
    addStartupStep(s, startCommands, "netlink commands", [](Server& s) {
        addCommands(s, netlinkCommands);
        return true;
    });
    // Walks the records that loadNetlinks fills, so this step has to run after that one.
    addStartupStep(s, startAutoLinks, "automatic links", [](Server& s) {
        autoConnectLinks(s);
        return true;
    });
    s.hooks.accept[netlinkListener] = acceptCaller;
    s.hooks.connections.push_back(
        {"netlink", linkConnected, receiveLink, peerGone, linkFailed, nullptr});
    registerLinkEvents(s);
    addTickStep(s, tickKeepalive, "keepalives", [](Server& s) {
        keepLinksAlive(s);
        closeStaleHandshakes(s);
    });
    addCloseDownStep(s, closeLinks, "links", closeEveryLink);
    s.hooks.disconnect.push_back(leftWhileAway);
    registerNetMail(s);
}
