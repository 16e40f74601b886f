// The five pages of the web interface. Every value that comes from an account
// or a user is escaped, so a description cannot put markup into a visitor's page.
#include "web/web.h"

#include <vector>

#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/times.h"

namespace {

const std::string& talkerName(const Server& s) {
    return s.config.talker_name;
}

// The escaped name serves both as link address and as visible text. Since quotes are escaped too,
// a name cannot end the HREF attribute early.
std::string userLink(const std::string& name) {
    const std::string safe = htmlEscape(name);
    return "<A HREF=\"/&" + safe + "\">" + safe + "</A>";
}

const std::string backLink = "<A HREF=\"/\">Back</A>";

// Labelled values, each after the first preceded by "<BR>".
class Record {
public:
    // Only the value is escaped; the label goes in as it is, so labels must be fixed text from the
    // code.
    void add(std::string_view label, std::string_view value) {
        addMarkup(label, htmlEscape(value));
    }
    // A value that is already markup.
    void addMarkup(std::string_view label, std::string_view markup) {
        // The break depends on the text gathered so far, so anything put in through append also
        // counts as a first entry.
        if (!text.empty()) text += "<BR>";
        text.append("<STRONG>").append(label).append("</STRONG>").append(markup);
    }
    void append(std::string_view raw) { text.append(raw); }
    const std::string& str() const { return text; }

private:
    std::string text;
};

// An account without an address holds the word "Unset", which is shown as plain text instead of
// becoming a mailto link.
std::string emailMarkup(const std::string& email) {
    if (email == "Unset") return "Unset";
    const std::string safe = htmlEscape(email);
    return "<a href=\"mailto:" + safe + "\">" + safe + "</a>";
}

// The values both kinds of record end with. Where a user comes from and his
// address are for the whole internet to see only when the operator says so.
void addTail(const Server& s, Record& r, const UserSlot& u, const char* siteLabel) {
    r.add("Enter Message: ", u.enter_msg);
    r.add("Exit Message: ", u.exit_msg);
    // A site that may not be shown loses its whole row, whereas a withheld email address keeps its
    // row and reads "Hidden".
    if (settingsOf<WebSettings>(s).web_show_sites) r.add(siteLabel, u.lastsite);
    r.addMarkup("Email: ",
                settingsOf<WebSettings>(s).web_show_email ? emailMarkup(u.email) : "Hidden");
    r.add("ICQ: ", u.icq);
    r.add("Logins: ", std::to_string(u.logins));
    r.add("Gender: ", u.gender);
    // Age is stored as text. Anything that does not start with a number above zero, such as an
    // empty field, shows as "Unset".
    r.add("Age: ", leadingNumber(u.age) > 0 ? u.age : "Unset");
    r.add("Arrested: ", yesNo(u.arrested));
    r.add("Visible: ", yesNo(u.visible));
    r.add("Muzzled: ", yesNo(u.muzzled));
    r.add("Expires: ", yesNo(u.expires));
    r.add("Email Fwd: ", yesNo(u.forward_email));
}

// Builds the record of a user who is online from his slot, so the values are current ones and no
// user file is read. Fields shared with storedRecord come from addTail.
std::string liveRecord(const Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    Record r;
    r.add("Desc: ", u.desc);
    r.add("Rank: ", rankName(s, u.rank));
    r.add("Total Login: ", timeSpanOf(u.totaltime, false));
    r.add("On For: ", timeSpanOf(u.wasonfor, false));
    // Idle time is counted in minutes and timeSpanOf takes seconds: 5 becomes 300.
    r.add("Idle For: ", timeSpanOf(u.idle * 60.0, false));
    r.add("Room: ", u.room);
    const auto& events = s.hooks.events;
    // The visiting hook may be unset, and it may also answer that the user is not elsewhere; both
    // cases leave the row out. The row for a remote user below appears regardless, with an empty
    // value when its hook is unset.
    if (const auto at = events.visiting ? events.visiting(s, slot) : std::nullopt)
        r.add("At Netlink: ", *at);
    if (u.remote) r.add("From Netlink: ", events.visitingFrom ? events.visitingFrom(s, slot) : "");
    addTail(s, r, u, "Site: ");
    return r.str();
}

// Builds the record of a user who is offline from what his file held. Here wasonfor is the length
// of the last session, while liveRecord shows the same field as the current one.
std::string storedRecord(const Server& s, const UserSlot& u) {
    const double now = s.platform.clock ? s.platform.clock->localSeconds() : 0;
    Record r;
    r.add("Desc: ", u.desc);
    r.add("Rank: ", rankName(s, u.rank));
    r.add("Total Login: ", timeSpanOf(u.totaltime, false));
    r.append("\r\n");
    r.add("Last Login: ", dateLine(u.lastlogin));
    // The time since the last login, in seconds before formatting: a login at 1000 seen at 4600
    // gives 3600.
    r.add("Which Was: ", timeSpanOf(now - u.lastlogin, true));
    r.add("Was On For: ", timeSpanOf(u.wasonfor, false));
    addTail(s, r, u, "Last Site: ");
    r.append("<BR>");
    return r.str();
}

// The body is inserted unescaped, so callers must escape any account value in it first. The BODY
// element is left open for the caller's text to continue.
std::string plainPage(const Server& s, std::string_view body) {
    return "<HTML><HEAD><TITLE> " + talkerName(s) + " </TITLE></HEAD><BODY>" + std::string(body);
}

// Account names from the user files: letters only, as every account name is.
std::vector<std::string> accountNames(const Server& s) {
    std::vector<std::string> names;
    settleStores(s);
    for (const std::string& file : listFiles(dataPath(s, "Users"), ".D")) {
        // Requires exactly ".D" at the end with at least one character before it, so the cut in
        // the next line always leaves a name.
        if (file.size() <= 2 || file.compare(file.size() - 2, 2, ".D") != 0) continue;
        std::string name = properCase(file.substr(0, file.size() - 2));
        // Names of one or two letters are dropped along with those containing other characters:
        // "bob.D" is listed, "al.D" is not.
        if (name.size() > 2 && !hasNonLetters(name)) names.push_back(std::move(name));
    }
    sortStrings(names);
    return names;
}

} // namespace

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again. Text that is already escaped would be, so each value must go through here once
// only.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string indexPage(const Server& s) {
    const std::string& t = talkerName(s);
    // These values stand when there is no socket layer: the page is still built, with an empty
    // host and port 0 in the telnet link.
    std::string host, port = "0";
    if (SocketLayer* sockets = s.platform.sockets) {
        host = sockets->localHostName();
        port = std::to_string(sockets->listenerPort(telnetListener));
    }
    return "<HTML><HEAD><TITLE> " + t + " </TITLE></HEAD>\r\n<BODY><H3>" + t +
           " Web Interface</H3><P>" + t + " provides the following services: <BR>" +
           "<A HREF=\"/who\">Who</A><BR><A HREF=\"/examine\">Examine</A><BR>" +
           (settingsOf<WebSettings>(s).web_chat ? "<A HREF=\"/chat\">Chat in your browser</A><BR>"
                                                : "") +
           "<A HREF=\"telnet://" + host + ":" + port + "\">Enter " + t + "</A></P></BODY></HTML>";
}

std::string whoPage(const Server& s) {
    const std::string& t = talkerName(s);
    std::string page = "<HTML><HEAD><TITLE> " + t + " Who Port </TITLE></HEAD><BODY><H1> " + t +
                       " Who Port</H1><P>\r\n";
    bool any = false;
    // Counting starts at 1 because slot 0 is no user's place: userPage borrows it to load stored
    // accounts.
    for (int i = 1; i <= slotCount(s); ++i) {
        const UserSlot& u = s.users[i];
        // Lists only users who are past the login stages up to stageRetype and who are visible. If
        // nobody qualifies, the page says that no users are online, even when an invisible one is.
        if (u.inUse && u.stage > stageRetype && u.visible) {
            page += userLink(u.name) + "<BR>\r\n";
            any = true;
        }
    }
    if (!any) page += "No users online at the moment<BR>";
    return page + "<BR>" + backLink + "</P></BODY></HTML>";
}

std::string userListPage(const Server& s) {
    const std::string head = "<HTML><HEAD><TITLE> List of Users </TITLE></HEAD><BODY><P>";
    const std::vector<std::string> names = accountNames(s);
    if (names.empty())
        return head + "No userfiles were found on this system<BR>" + backLink +
               "</P></BODY></HTML>";
    std::string page = head + "This is a list of all user  accounts that exist on " +
                       talkerName(s) +
                       ". You will need a table-capable browser to view this page. If your "
                       "browser does not have the ability to display tables then you should "
                       "get one. Microsoft's Internet Explorer and Netscape's Navigator are both "
                       "good browsers.<BR><BR>This page was designed for <I>Microsoft Internet "
                       "Explorer 4.0</I><BR><BR><TABLE BORDER=\"0\"Width=\"100%\">";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Five cells make a row. With 12 names, rows open at indexes 0, 5 and 10 and close after 4
        // and 9; the end of the table closes the last, partly filled one.
        if (i % 5 == 0) page += "<TR>";
        page += "\r\n<TD WIDTH=\"20%\">" + userLink(names[i]) + "</TD>";
        if (i % 5 == 4) page += "</TR>";
    }
    return page + "</TABLE><BR>" + backLink + "</P></BODY></HTML>";
}

std::string errorPage(const Server& s) {
    return plainPage(s, "<H1> Error </H1><P>\r\n");
}

// Shows one account, taken from the live slot if the user is online and from his file otherwise.
// The server is not const here because the second path overwrites slot 0.
std::string userPage(Server& s, std::string_view name) {
    // Overlong names are turned away before any lookup; 11 characters still pass.
    if (name.size() > 11) return errorPage(s);
    const std::string notFound = plainPage(s, "<H2>User not found</H2></BODY></HTML>");
    if (!userExists(s, name)) return notFound;
    std::string page = plainPage(s, "<H2>" + htmlEscape(properCase(name)) + "'s User Data</H3>");
    // findUser gives 0 for a user who is not online, which is unambiguous because slot 0 never
    // holds one.
    if (int slot = findUser(s, name)) {
        page += liveRecord(s, slot);
    } else {
        // A fresh scratch record, so that a field missing from the file cannot
        // show what the previous borrower of slot 0 held.
        if (s.users.empty()) return notFound;
        s.users[0] = UserSlot{};
        // The name must be set before loadUser, which is given only the slot number and has no
        // other way to know whose file to read.
        s.users[0].name = std::string(name);
        if (!loadUser(s, 0, true)) return notFound;
        page += storedRecord(s, s.users[0]);
    }
    // Done last and over the whole page, so colour codes in any field are removed in one place.
    return stripColours(page);
}
