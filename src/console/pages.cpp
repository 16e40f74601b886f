/*
 * Builds the console's tree and the colour-coded text page behind each entry. buildConsoleTree
 * gives every entry a display text and an upper-case key; pageOf takes both back, chooses the kind
 * of page by the key and looks up the user or netlink by the text. Stored users pass through slot
 * 0 of the user table, which pageOf clears and fills before offlineUserPage reads it. The page
 * builders only read the server's state and join their lines with joinLines.
 */
#include "console/pages.h"

#include <algorithm>

#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/telnet.h"
#include "core/text.h"
#include "core/times.h"
#include "netlink/links.h"
#include "smtp/smtp.h"

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    // The break goes before each line but the first, so a page does not end in an empty line.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    return text;
}

// Takes a socket, not a table index, and gives an empty name when no netlink owns that socket.
std::string linkNameOf(const Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    return index >= 0 ? netlinks(s)[index].name : "";
}

std::string ageOf(const UserSlot& u) {
    // The age is kept as text, so it is shown as typed when it starts with a positive number; an
    // empty or zero age reads "Unset".
    return leadingNumber(u.age) > 0 ? u.age : "Unset";
}

// The lines shared by the online and offline pages. The caller passes the site line ready-made
// because the two pages label it differently, while its place between the messages and the email
// stays the same.
void addTail(const UserSlot& u, std::vector<std::string>& lines, const std::string& siteLine) {
    lines.push_back("   ~OLEnter Message: ~RS" + u.enter_msg);
    lines.push_back("   ~OLExit Message: ~RS" + u.exit_msg);
    lines.push_back(siteLine);
    lines.push_back("   ~OLEmail: ~RS" + u.email);
    lines.push_back("   ~OLICQ: ~RS" + u.icq);
    lines.push_back("   ~OLLogins: ~RS" + std::to_string(u.logins));
    lines.push_back("   ~OLGender: ~RS" + u.gender);
    lines.push_back("   ~OLAge: ~RS" + ageOf(u));
    lines.push_back(std::string("   ~OLArrested: ~RS") + yesNo(u.arrested));
    lines.push_back(std::string("   ~OLVisible: ~RS") + yesNo(u.visible));
    lines.push_back(std::string("   ~OLMuzzled: ~RS") + yesNo(u.muzzled));
    lines.push_back(std::string("   ~OLExpires: ~RS") + yesNo(u.expires));
    lines.push_back(std::string("   ~OLEmail Fwd: ~RS") + yesNo(u.forward_email));
}

// Names of the account files with that extension, in proper case and order.
std::vector<TreeEntry> accountEntries(const Server& s, const std::string& ext,
                                      const std::string& keyPrefix) {
    std::vector<std::string> names;
    settleStores(s);
    for (const std::string& file : listFiles(dataPath(s, "Users"), ext))
        names.push_back(properCase(file.substr(0, file.size() - ext.size())));
    // Sorted after the change of case, so the order follows the names as they are shown and not as
    // the files are spelt.
    std::sort(names.begin(), names.end());
    std::vector<TreeEntry> entries;
    // For the prefix "UD " and the name "Bob" the key becomes "UD BOB". The prefix has to match
    // the one pageOf tests for.
    for (const std::string& name : names) entries.push_back({name, keyPrefix + toUpper(name), {}});
    return entries;
}

} // namespace

std::vector<TreeEntry> buildConsoleTree(const Server& s) {
    std::vector<TreeEntry> tree;
    tree.push_back({"DozuVodov",
                    "GRAPHER",
                    {{"User Activity", "USER ACTIVITY", {}},
                     {"User Logins", "USER LOGINS", {}},
                     {"HTTP Connects", "HTTP CONNECTIONS", {}},
                     {"HTTP Requests", "HTTP REQUESTS", {}}}});
    tree.push_back({"User Data", "USER DATA", accountEntries(s, ".D", "UD ")});
    tree.push_back({"User Histories", "USER HISTORIES", accountEntries(s, ".His", "UH ")});
    TreeEntry links{"Netlinks", "NETLINKS", {}};
    // Records without a name are passed over, and the whole Netlinks branch is left out when no
    // named one remains.
    for (const NetlinkRecord& link : netlinks(s))
        if (!link.name.empty())
            links.children.push_back({link.name, "NL " + toUpper(link.name), {}});
    if (!links.children.empty()) tree.push_back(links);
    tree.push_back({"Server Information", "SERVER_INFO", {}});
    tree.push_back({"System's Logbook", "SYSLOG", {}});
    return tree;
}

std::optional<ConsolePage> rootPage(const std::string& key) {
    if (key == "GRAPHER")
        return ConsolePage{
            "Fenmarrow DozuVodov",
            "   Fenmarrow DozuVodov can draw visual representations of some\r\n"
            "   of the talker's activity over the past two hours: the lines users\r\n"
            "   have typed, the number of logins, and the web browsers that have\r\n"
            "   connected and the pages that have been served."};
    if (key == "USER DATA")
        return ConsolePage{
            "User Data Viewer",
            "   To retrieve statistics and information about a user, select a user\r\n"
            "   from the list. Right-click a user for the actions you can take on\r\n"
            "   his account, whether he is logged on or not."};
    if (key == "USER HISTORIES")
        return ConsolePage{"User History Viewer",
                           "   Some commands log their usage in a user's profile. The Viewer\r\n"
                           "   shows these records, one event to a line.\r\n"
                           "\r\n"
                           "   To see at what date and time a particular event occurred, move\r\n"
                           "   the mouse over its line and hold it there: the date and time\r\n"
                           "   appear in a tool tip."};
    if (key == "NETLINKS")
        return ConsolePage{"Netlink Monitor",
                           "   To quickly view the status of any registered Netlinks, click\r\n"
                           "   on one of them. To connect or disconnect a Netlink, right-click\r\n"
                           "   it and choose from its\r\n"
                           "   context menu."};
    return std::nullopt;
}

// Reads the live slot directly, so the slot must belong to a logged-on user; pageOf checks this
// first. Idle time is multiplied by 60 because it is counted in minutes and timeSpanOf is given
// seconds.
std::string onlineUserPage(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    std::vector<std::string> lines = {
        "   ~OLDesc:~RS " + u.desc,
        "   ~OLRank: ~RS" + rankName(s, u.rank),
        "   ~OLTotal Login: ~RS" + timeSpanOf(u.totaltime, false),
        "   ~OLOn For: ~RS" + timeSpanOf(u.wasonfor, false),
        "   ~OLIdle For: ~RS" + timeSpanOf(u.idle * 60.0, false),
        "   ~OLRoom: ~RS" + u.room,
    };
    // A user can be away over one netlink and have come in over another, so the two lines are
    // decided separately.
    if (awayLink(s, slot) > 0)
        lines.push_back("   ~OLAt Netlink: ~RS" + linkNameOf(s, awayLink(s, slot)));
    if (u.remote) lines.push_back("   ~OLFrom Netlink: ~RS" + linkNameOf(s, u.homeLink));
    addTail(u, lines, "   ~OLSite: ~RS" + u.lastsite + encryptionMark(s, slot));
    if (u.telnet) {
        // What the client told of itself: its name, terminal and window.
        const TelnetSession& t = *u.telnet;
        // The description grows from whatever parts are known: a name, then "(XTERM)", then
        // "80x24". With all three it reads "Name (XTERM), 80x24". The separators are added only
        // after earlier text, so a missing part leaves no stray space or comma, and with nothing
        // known the line is dropped.
        std::string client = clientDescription(t);
        if (!t.terminal.empty()) client += (client.empty() ? "" : " ") + ("(" + t.terminal + ")");
        if (t.width > 0 && t.height > 0)
            client += (client.empty() ? "" : ", ") + std::to_string(t.width) + "x" +
                      std::to_string(t.height);
        if (!client.empty()) lines.push_back("   ~OLClient: ~RS" + client);
    }
    return joinLines(lines);
}

// Shows whatever slot 0 holds, so the user must have been loaded there just before.
std::string offlineUserPage(const Server& s) {
    const UserSlot& u = s.users[0];
    // Without a clock the last login stands in for the present, which makes the time since then
    // zero.
    const double now = s.platform.clock ? s.platform.clock->localSeconds() : u.lastlogin;
    std::vector<std::string> lines = {
        "   ~OLDesc:~RS " + u.desc,
        "   ~OLRank: ~RS" + rankName(s, u.rank),
        "   ~OLTotal Login: ~RS" + timeSpanOf(u.totaltime, false),
        "   ~OLLast Login: ~RS" + dateLine(u.lastlogin),
        "   ~OLWhich Was: ~RS" + timeSpanOf(now - u.lastlogin, true),
        "   ~OLWas On For: ~RS" + timeSpanOf(u.wasonfor, false),
    };
    addTail(u, lines, "   ~OLLast Site: ~RS" + u.lastsite);
    return joinLines(lines);
}

// The index is used unchecked and must come from a successful netlinkIndex.
std::string netlinkPage(const Server& s, int index) {
    const NetlinkRecord& link = netlinks(s)[index];
    return joinLines({
        "   ~OLName: ~RS" + link.name,
        std::string("~OLStatus: ~RS") + linkStateName(link.state),
        "~OLHost: ~RS" + link.site,
        "~OLPort: ~RS" + std::to_string(link.netport),
        std::string("   ~OLOutgoing Access: ~RS") + yesNo(link.outgoing),
        std::string("   ~OLIncoming Access: ~RS") + yesNo(link.incoming),
        std::string("   ~OLAutomaticly Connect: ~RS") + yesNo(link.autoconnect),
        "   ~OLBytes In: ~RS" + std::to_string(link.bytesIn),
        "   ~OLBytes Out: ~RS" + std::to_string(link.bytesOut),
    });
}

std::string serverInfoPage(const Server& s) {
    // The socket layer may be absent; the page is still built then, with port 0 and an empty host
    // name and address.
    SocketLayer* sockets = s.platform.sockets;
    auto port = [sockets](int listener) {
        return std::to_string(sockets ? sockets->listenerPort(listener) : 0);
    };
    // An empty relay setting is what shows as "Not Found"; nothing is contacted to find out.
    const std::string& relay = settingsOf<SmtpSettings>(s).smtp_server;
    return joinLines({
        "   ~OLName:~RS " + s.config.talker_name,
        "~OLHost:~RS " + (sockets ? sockets->localHostName() : std::string()),
        "   ~OLIP Address:~RS " + (sockets ? sockets->localAddress() : std::string()),
        "   ~OLFenmarrow Version:~RS " + std::to_string(versionMajor) + "." +
            std::to_string(versionMinor) + "." + std::to_string(versionRevision),
        "   ~OLMain Port: ~RS" + port(telnetListener),
        "   ~OLNetlink Port: ~RS" + port(netlinkListener),
        "   ~OLHTTP Port: ~RS" + port(webListener),
        "   ~OLSMTP Server: ~RS" + (relay.empty() ? std::string("~FRNot Found~RS") : relay),
    });
}

// Reads the logbook as a ring that starts at logbookPos. With 5 entries and position 3 the order
// is 3, 4, 0, 1, 2. Blank entries are dropped, and an empty logbook never reaches the modulo
// because the loop does not run.
std::string logbookPage(const Server& s) {
    std::vector<std::string> entries;
    const int size = static_cast<int>(s.logbook.size());
    for (int k = 0; k < size; ++k) {
        const std::string& entry = s.logbook[(s.logbookPos + k) % size];
        if (!entry.empty()) entries.push_back(entry);
    }
    const std::string text = joinLines(entries);
    // Text of one or two characters counts as empty too.
    return text.size() < 3 ? "   The system logbook is empty." : text;
}

// The comparison respects case, so it needs the name as displayed and not the upper-case key. An
// empty name finds nothing, even though the table may hold records without one.
int netlinkIndex(const Server& s, const std::string& name) {
    for (std::size_t i = 0; i < netlinks(s).size(); ++i)
        if (!name.empty() && netlinks(s)[i].name == name) return static_cast<int>(i);
    return -1;
}

// Fixed keys are tried first, then the prefixes "UD ", "UH " and "NL ". A key that fits none of
// them, such as "USER LOGINS", falls through to the end and gives no page.
std::optional<ConsolePage> pageOf(Server& s, const std::string& key, const std::string& text) {
    if (auto page = rootPage(key)) return page;
    if (key == "SERVER_INFO") return ConsolePage{"Server Information", serverInfoPage(s)};
    if (key == "SYSLOG") return ConsolePage{"System's Logbook Reader", logbookPage(s)};
    // rfind with position 0 can match only at the start, so this is a plain prefix test.
    if (key.rfind("UD ", 0) == 0) {
        // The stored file is required even for a user who is logged on; without it there is no
        // page.
        if (!storedExists(s, userFilePath(s, text, ".D"))) return std::nullopt;
        const std::string title = text + "'s User Data";
        // Slot 0 is the scratch slot for stored users, so only a slot above 0 counts as a live
        // one.
        if (const int slot = findUser(s, text); slot > 0 && isOnline(s, text))
            return ConsolePage{title, onlineUserPage(s, slot)};
        // Cleared before loading, so that no field of the user viewed before can show through. The
        // name is set first, ahead of loadUser. Anything else held in slot 0 is lost here, so
        // callers must not rely on it across this call.
        s.users[0] = UserSlot{};
        s.users[0].name = text;
        if (!loadUser(s, 0, true)) return std::nullopt;
        return ConsolePage{title, offlineUserPage(s)};
    }
    if (key.rfind("UH ", 0) == 0) {
        auto history = readStored(s, userFilePath(s, text, ".His"));
        if (!history) return std::nullopt;
        // Splitting and joining again gives the history the same "\r\n" breaks as the other pages,
        // without one after the last line.
        auto lines = std::optional(splitLines(*history));
        return ConsolePage{text + "'s History File", joinLines(*lines)};
    }
    if (key.rfind("NL ", 0) == 0) {
        const int index = netlinkIndex(s, text);
        if (index < 0) return std::nullopt;
        return ConsolePage{text + " Netlink Information", netlinkPage(s, index)};
    }
    return std::nullopt;
}
