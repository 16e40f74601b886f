/*
 * Speaks the line protocol between this talker and its linked peers, from the first greeting to
 * the close. Bytes enter through receiveLink, which joins them to what was left over, cuts lines,
 * gathers MSG and MAIL blocks, and gives other lines to handleLinkLine, where the state of the
 * link picks the handler. An incoming caller first sits in a nameless reception record; a good
 * VERIFICATION line moves its socket to the named link. Replies on an open link leave through
 * sendLink, which closes the link when a write fails, so code that goes on after a send must look
 * the connection up again with linkOfSocket.
 */
#include <algorithm>

#include "core/connection.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/text.h"
#include "netlink/links.h"
#include "platform/tls.h"

// The reader in whileConnecting splits this at the space: "NUTS" selects the branch, and the
// second word is kept as the remote version and searched for the product name.
const char* const greeting = "NUTS 3.3.3Fenmarrow1.0";

namespace {

// Sent as the third word of our VERIFICATION line and equal to the second word of the greeting, so
// the two must change together. whileVerifying reads the password before it and ignores this word.
const std::string versionText = "3.3.3Fenmarrow1.0";
// A line, or an open block, longer than this closes the link.
constexpr std::size_t maxLinkText = 64 * 1024;
// Limit for records that carry a link name; nameless reception records get the shorter one below.
constexpr double handshakeSeconds = 60;
// A caller has this long from its greeting to give the password.
constexpr double verifySeconds = 10;
constexpr int passwordTries = 5;
constexpr double passwordWindow = 600;
constexpr double slowAnswerSeconds = 2;
// With this many callers already waiting, answerLate answers the next one at once, so the list and
// its timers stay bounded.
constexpr std::size_t maxSlowedCallers = 16;

void announce(Server& s, const std::string& text) {
    writeRoom(s, "", text);
}

// The word goes out before the close because closeLink detaches the record from the socket, and
// sendLink drops text for a connection without a record.
void disconnectLink(Server& s, int conn) {
    sendLink(s, "DISCONNECT\n", conn);
    closeLink(s, conn);
}

// After five wrong passwords from one address within ten minutes, its further
// wrong ones are answered late. Nothing is locked out: whoever guesses shares
// the peer's host, and the right password is always answered at once.
bool wrongPassword(Server& s, int conn) {
    const std::string address = plainAddress(s.platform.sockets->peerAddress(conn));
    logEvent(s, "~FRWrong netlink password from ~RS" + address);
    auto& times = linkState(s).wrongPasswords[address];
    const double moment = now(s);
    // Forgetting old attempts first lets an address recover by itself: one made 600 seconds ago or
    // more no longer counts.
    std::erase_if(times, [moment](double t) { return moment - t >= passwordWindow; });
    // Judged before this attempt is added. Attempts one to five return false, and the fifth brings
    // the size to 5 and logs the notice once. The sixth finds 5 and returns true without being
    // stored, so the list stops at five entries and slow answers end as those expire.
    const bool slow = static_cast<int>(times.size()) >= passwordTries;
    if (!slow) times.push_back(moment);
    if (!slow && static_cast<int>(times.size()) == passwordTries)
        logEvent(s,
                 "~FRFurther wrong netlink passwords from ~RS" + address + "~FR are answered late");
    return slow;
}

// For connections that no longer hold a netlink record. sendLink would find no index for them and
// send nothing, so the word is written to the socket directly.
void sayDisconnect(Server& s, int conn) {
    SocketLayer* sockets = s.platform.sockets;
    if (sockets->isConnected(conn)) sockets->write(conn, "DISCONNECT\n");
    sockets->close(conn);
    releaseConnection(s, conn);
}

void answerSlowedCallers(Server& s, bool all) {
    // The due connections are copied out first, because forgetSlowedCaller erases from the very
    // list this loop walks.
    std::vector<int> due;
    for (const SlowedCaller& c : linkState(s).slowed)
        if (all || now(s) >= c.due) due.push_back(c.conn);
    for (int conn : due) {
        forgetSlowedCaller(s, conn);
        sayDisconnect(s, conn);
    }
}

// The caller gives up its reception record at once and hears "DISCONNECT" later.
void answerLate(Server& s, int conn) {
    NetlinkState& state = linkState(s);
    NetlinkRecord& reception = netlinks(s)[linkOfSocket(s, conn)];
    // Zero marks the record as free, so admitLink can give it to the next caller while this one
    // waits. From here on receiveLink knows the connection through isSlowedCaller and discards
    // what it says.
    reception.linkSocket = 0;
    reception.inBuffer.clear();
    reception.state = linkDown;
    state.conns.erase(conn);
    updateActiveNetlinks(s);
    if (state.slowed.size() >= maxSlowedCallers) return sayDisconnect(s, conn);
    state.slowed.push_back({conn, now(s) + slowAnswerSeconds});
    // The timer fires after 2100 ms, a little past the two-second due time, so the entry is ripe
    // when it is checked. closeStaleHandshakes looks at the same list and picks up one that was
    // missed.
    if (s.platform.loop)
        s.platform.loop->runAfter(static_cast<int>(slowAnswerSeconds * 1000) + 100,
                                  [&s] { answerSlowedCallers(s, false); });
}

// The comparison ignores case, so "emsg" counts as well, although the readers in this code match
// the upper-case words exactly.
bool isProtocolWord(std::string_view word) {
    static const char* const words[] = {
        "NUTS",       "GRANTED", "DENIED",  "VERIFICATION", "VERIFY",  "KA",
        "DISCONNECT", "ERROR",   "TRANS",   "ACT",          "REL",     "REMVD",
        "MSG",        "EMSG",    "RSTAT",   "PRM",          "EXISTS?", "EXISTS_YES",
        "EXISTS_NO",  "MAIL",    "ENDMAIL", "MAILERROR"};
    for (const char* w : words)
        if (equalsNoCase(word, w)) return true;
    return false;
}

// Every line of a block's text is user text, whatever its first word.
std::string guardBlock(std::string_view block) {
    constexpr std::string_view end = "\nEMSG\n";
    // A block without a head line or without its closing "EMSG" line is handed back unchanged.
    const std::size_t head = block.find('\n');
    if (head == std::string_view::npos || !block.ends_with(end) || block.size() < head + end.size())
        return std::string(block);
    std::string out(block.substr(0, head + 1));
    // The length keeps the newline after the last text line, so the loop meets each line with its
    // end. For "MSG Bob\nEMSG hi\nok\nEMSG\n" the head newline is at 7 and the size is 24, which
    // gives 24 - 6 - 7 = 11 characters: "EMSG hi\nok\n".
    std::string_view body = block.substr(head + 1, block.size() - end.size() - head);
    for (std::size_t cut; (cut = body.find('\n')) != std::string_view::npos;
         body.remove_prefix(cut + 1))
        out += guardedLine(body.substr(0, cut)) + "\n";
    // The closing marker begins with its own newline, so the last one here must go or the block
    // would gain a blank line. With an empty body this removes the newline of the head, and the
    // marker puts it back.
    out.pop_back();
    return out + std::string(end);
}

// Every reception record is taken: the oldest caller that has said nothing
// makes way, so that silent callers cannot keep a peer out.
int makeRoomForCaller(Server& s) {
    int oldest = -1;
    double since = 0;
    for (std::size_t i = 0; i < netlinks(s).size(); ++i) {
        const NetlinkRecord& record = netlinks(s)[i];
        // Records with a name are configured links and are left alone; what remains is a nameless
        // record in use.
        if (!record.name.empty() || record.linkSocket == 0) continue;
        auto c = linkState(s).conns.find(record.linkSocket);
        if (c == linkState(s).conns.end() || c->second.heard) continue;
        if (oldest < 0 || c->second.since < since) {
            oldest = static_cast<int>(i);
            since = c->second.since;
        }
    }
    if (oldest < 0) return -1;
    const int conn = netlinks(s)[oldest].linkSocket;
    logEvent(s, "~FRNetlink caller from ~RS" + plainAddress(s.platform.sockets->peerAddress(conn)) +
                    "~FR said nothing; a new caller takes its place");
    disconnectLink(s, conn);
    // Closing sets the socket of the record to 0. If it is still taken, the result is -1 and
    // admitLink refuses the new caller.
    return netlinks(s)[oldest].linkSocket == 0 ? oldest : -1;
}

// Our side of a link we opened. The peer greets, grants, and answers our password with VERIFY OK
// and a direction, which makes the link operational; a line that fits none of these steps ends the
// attempt. The connection must have a record, which handleLinkLine has checked.
void whileConnecting(Server& s, int conn, const std::array<std::string, 21>& w,
                     const std::string& line) {
    NetlinkRecord& link = netlinks(s)[linkOfSocket(s, conn)];
    const std::string verification = "VERIFICATION " + link.password + " " + versionText + "\n";
    if (w[0] == "NUTS") {
        link.remoteVersion = plainPeerText(w[1]);
        // Our own greeting names the product in full.
        link.sameSoftware =
            w[1].find("FN") != std::string::npos || w[1].find("Fenmarrow") != std::string::npos;
        // A peer may put its grant on the greeting line, and then the password goes out now.
        // Otherwise it waits for the separate GRANTED CONNECT line handled below.
        if (line.find("GRANTED") != std::string::npos) sendLink(s, verification, conn);
    } else if (w[0] == "GRANTED") {
        if (w[1].find("CONNECT") != std::string::npos) sendLink(s, verification, conn);
    } else if (w[0] == "VERIFY" && w[1] == "OK") {
        // The peer names the directions as it sees them: its IN is our Out.
        const int access = w[2] == "IN"    ? accessOut
                           : w[2] == "OUT" ? accessIn
                           : w[2] == "ALL" ? accessBoth
                                           : -1;
        if (access < 0) {
            logEvent(s, "~FRInvalid access sent");
            return disconnectLink(s, conn);
        }
        link.access = access;
        link.state = linkOperational;
        announce(s, "~FY~OLSYSTEM: ~RSNew connection to service " + link.name + " in the " +
                        link.room + "\r\n");
        updateActiveNetlinks(s);
        offerNetMail(s, linkOfSocket(s, conn));
    } else if (w[0] == "DENIED" && w[1] == "CONNECT") {
        logEvent(s, "~FRNetlink ~FG" + link.name + "~FR refused our connection, code " +
                        plainPeerText(w[2]));
        disconnectLink(s, conn);
    } else {
        // "VERIFY OK" was taken above, so VERIFY with another second word is the peer turning our
        // password down.
        if (w[0] == "VERIFY")
            logEvent(s, "~FRNetlink ~FG" + link.name + "~FR refused our password");
        disconnectLink(s, conn);
    }
}

// Handles the first line of a caller after the grant. The connection still belongs to a reception
// record, and success moves the socket to the link whose password was given, leaving the reception
// record free.
void whileVerifying(Server& s, int conn, const std::array<std::string, 21>& w,
                    std::size_t received) {
    if (w[0] != "VERIFICATION") return disconnectLink(s, conn);
    // The password must be that of a link whose site is the caller's.
    const std::string address = plainAddress(s.platform.sockets->peerAddress(conn));
    int found = -1;
    for (std::size_t i = 0; i < netlinks(s).size() && found < 0; ++i) {
        // The first match wins. A link with an empty password is passed over, so a caller cannot
        // join it by sending no password.
        const NetlinkRecord& link = netlinks(s)[i];
        if (!link.name.empty() && !link.password.empty() && link.password == w[1] &&
            linkListsAddress(s, link, address))
            found = static_cast<int>(i);
    }
    if (found < 0) {
        // Reached also when the password is right but linkListsAddress turned the address down, so
        // that counts as a wrong password too.
        if (wrongPassword(s, conn)) return answerLate(s, conn);
        return disconnectLink(s, conn);
    }
    NetlinkRecord& link = netlinks(s)[found];
    if (!pinnedPeer(s, conn, link)) return disconnectLink(s, conn);
    // A link already up keeps its connection; a second one would strand it.
    if (link.state != linkDown || link.linkSocket != 0) {
        logEvent(s, "~FRNetlink ~FG" + link.name + "~FR is already connected");
        return disconnectLink(s, conn);
    }
    // The reception record lets go before the named link takes the socket; with both holding it,
    // linkOfSocket could answer with the wrong one.
    NetlinkRecord& reception = netlinks(s)[linkOfSocket(s, conn)];
    reception.linkSocket = 0;
    reception.inBuffer.clear();
    reception.state = linkDown;
    link.linkSocket = conn;
    link.state = linkOperational;
    // The count starts afresh on the named link with the size of the read that carried the
    // password line, since earlier bytes were added to the reception record.
    link.bytesIn = static_cast<long>(received);
    link.bytesOut = 34;
    logEvent(s, "Incoming netlink from ~FG" + link.name);
    announce(s, "~OL~FYSYSTEM: ~RSNew connection to service " + link.name + " in the " + link.room +
                    "\r\n");
    // The direction is named as we see it. For a link that is only incoming here we send IN, and a
    // peer running whileConnecting turns that into accessOut on its side.
    sendLink(s,
             link.incoming && link.outgoing ? "VERIFY OK ALL\n"
             : link.incoming                ? "VERIFY OK IN\n"
                                            : "VERIFY OK OUT\n",
             conn);
    updateActiveNetlinks(s);
    // The send may have failed and closed the link, so mail is offered only while the connection
    // still belongs to it.
    if (linkOfSocket(s, conn) == found) offerNetMail(s, found);
}

void whileOperational(Server& s, int conn, const std::array<std::string, 21>& w,
                      const std::string& line) {
    const std::string& word = w[0];
    // An incoming ERROR must stay unanswered: unknown words are answered with ERROR below, and two
    // peers would otherwise send it back and forth without end.
    if (word == "KA" || word == "ERROR" || word == "PRM") return;
    if (word == "DISCONNECT") return disconnectLink(s, conn);
    if (word == "TRANS") return arriveVisitor(s, conn, w);
    if (word == "ACT") return visitorAction(s, conn, line);
    if (word == "REL") return releaseVisitor(s, conn, w[1]);
    if (word == "REMVD") return removedThere(s, conn, w[1]);
    if (word == "GRANTED") return crossLink(s, conn, w[1]);
    if (word == "DENIED") return refuseCrossing(s, conn, w[1], w[2]);
    if (word == "RSTAT") return sendLinkMessage(s, conn, w[1], statisticsBlock(s));
    // Mail words are tried last; a word that this call does not take either is answered with
    // ERROR.
    if (netMailMessage(s, conn, w)) return;
    sendLink(s, "ERROR\n", conn);
}

// A received message block, "MSG name" and its lines, for a local user.
void deliverLinkMessage(Server& s, const std::string& head, const std::vector<std::string>& lines) {
    const std::string name = afterFirstWord(head);
    // A block without a name, without lines or for a user not found here is dropped, and the peer
    // hears nothing of it.
    if (name.empty() || lines.empty()) return;
    const int slot = findUser(s, name);
    if (slot == 0) return;
    std::string text;
    for (const std::string& l : lines) text += plainPeerText(l) + "\r\n";
    sendTo(s, text, slot);
}

void handleLinkLine(Server& s, int conn, const std::string& line, std::size_t received) {
    std::array<std::string, 21> w = splitWordsOf(line);
    std::string message = line;
    // "ACT name NL" stands for an empty line.
    if (w[2] == "NL" && w[3].empty()) {
        message = w[0] + " " + w[1];
        w[2].clear();
    }
    const int index = linkOfSocket(s, conn);
    if (index < 0) return;
    // Dropped in each state, because a heartbeat during the handshake would otherwise reach the
    // branches that disconnect on an unexpected word.
    if (w[0] == "KA") return;
    switch (netlinks(s)[index].state) {
    case linkConnecting:
        return whileConnecting(s, conn, w, message);
    case linkVerifying:
        return whileVerifying(s, conn, w, received);
    case linkOperational:
        return whileOperational(s, conn, w, message);
    // A caller that speaks while its record is still down, before the grant in admitLink has run,
    // hears ERROR but stays connected.
    default:
        sendLink(s, "ERROR\n", conn);
    }
}

// Lines of an open block; true when the line belonged to one.
bool blockLine(Server& s, int conn, const std::string& line) {
    // An empty blockHead means that no block is open. receiveLink sets it when it meets a MSG or
    // MAIL line on an operational link.
    LinkConnection& c = linkState(s).conns[conn];
    if (c.blockHead.empty()) return false;
    const bool mail = startsWith(c.blockHead, "MAIL ");
    // Each kind has its own end marker, so "EMSG" inside a mail block is ordinary text, and so is
    // "ENDMAIL" inside a message.
    if (line == (mail ? "ENDMAIL" : "EMSG")) {
        // The block is moved out and the entry reset before the text is delivered. Nothing touches
        // c after that, which matters because closeLink erases the entry it refers to.
        const std::string head = std::move(c.blockHead);
        std::vector<std::string> lines = std::move(c.blockLines);
        c.blockHead.clear();
        c.blockLines.clear();
        c.blockSize = 0;
        if (mail) {
            receiveNetMail(s, conn, head, lines);
        } else {
            deliverLinkMessage(s, head, lines);
        }
        return true;
    }
    // The extra one stands for the newline, so blank lines count as well and an endless run of
    // them still reaches the limit that receiveLink checks.
    c.blockSize += line.size() + 1;
    c.blockLines.push_back(line);
    return true;
}

// Logs before closing, since closeLink takes the socket from the record and the name could no
// longer be looked up. The peer gets no DISCONNECT here.
void tooLong(Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    logEvent(s, "~FRNetlink ~FG" + (index >= 0 ? netlinks(s)[index].name : std::string()) +
                    "~FR sent more than 64 KiB in one message, link closed");
    closeLink(s, conn);
}

} // namespace

// An exact, case-sensitive match over slots 1 to slotCount, with 0 for none. It does not look at
// inUse, so callers that need a live user must check that themselves.
int findSlotByName(const Server& s, const std::string& name) {
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].name == name) return i;
    return 0;
}

// Sends text to the peer on this connection, or nothing if the connection has no record. A failed
// write closes the link before this returns, so an index or state read earlier may be out of date
// afterwards.
void sendLink(Server& s, std::string_view text, int conn) {
    const int index = linkOfSocket(s, conn);
    if (index < 0 || !s.platform.sockets) return;
    auto known = linkState(s).conns.find(conn);
    // While closeLink is sending users home, the code it calls may try to send on the same link;
    // that text is dropped here.
    if (known != linkState(s).conns.end() && known->second.closing) return;
    // A block is cut by its builder; cutting it here would lose its "EMSG".
    const bool block = startsWith(text, "MSG ");
    std::string out = replaceAll(block ? text : text.substr(0, 1024), "\r\n", "\n");
    if (block) out = guardBlock(out);
    netlinks(s)[index].bytesOut += static_cast<long>(out.size());
    if (!s.platform.sockets->isConnected(conn) || !s.platform.sockets->write(conn, out))
        closeLink(s, conn);
}

// Sends at most 1024 characters as one block. The final newline is removed because the end marker
// brings its own: "hi\r\n" for Bob becomes "MSG Bob\nhi\nEMSG\n". Text that is empty after this,
// such as "\r\n" alone, sends nothing.
void sendLinkMessage(Server& s, int conn, const std::string& name, std::string_view text) {
    std::string body = replaceAll(text.substr(0, 1024), "\r\n", "\n");
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (body.empty()) return;
    sendLink(s, "MSG " + name + "\n" + body + "\nEMSG\n", conn);
}

// Takes down a connection and all that hangs on it: local users away over it come back, its
// visitors are disconnected, and transfers waiting for its answer are dropped. The record is
// cleared last, so its name and state can still be used on the way.
void closeLink(Server& s, int conn) {
    NetlinkState& state = linkState(s);
    // The steps below can lead back here for the same connection. The flag makes such a nested
    // call return at once, and it stays set until the entry is erased.
    if (state.conns[conn].closing) return;
    state.conns[conn].closing = true;
    const int index = linkOfSocket(s, conn);
    if (index >= 0) netlinks(s)[index].autoStarted = false;
    linkMailClosed(s, conn);
    for (int i = 1; i <= slotCount(s); ++i) {
        UserSlot& u = s.users[i];
        if (!u.inUse) continue;
        if (awayLink(s, i) == conn) {
            sendTo(s, "~OL~FRThe Netlink carrying you has been closed\r\n", i);
            returnFromLink(s, i);
        } else if (u.remote && u.homeLink == conn) {
            writeRoom(s, "", "~FM" + u.name + " drifts back across the ethers\r\n");
            disconnect(s, i, LeaveReason::linkClosed);
        } else if (transferPending(s, i) && state.pendingLink[i] == conn) {
            awaySlot(s, i).pending = false;
        }
    }
    if (s.platform.sockets) {
        s.platform.sockets->close(conn);
        releaseConnection(s, conn);
    }
    state.conns.erase(conn);
    if (index >= 0) {
        NetlinkRecord& link = netlinks(s)[index];
        // Tested before the state is reset, so a failed handshake ends without an announcement in
        // the rooms.
        if (link.state == linkOperational) {
            logEvent(s, "~FB" + link.name + "~RS has disconnected");
            announce(s, "~OL~FYSYSTEM: ~RSDisconnecting from service " + link.name + " in the " +
                            link.room + "\r\n");
        }
        link.inBuffer.clear();
        link.bytesIn = 0;
        link.bytesOut = 0;
        link.state = linkDown;
        link.remoteVersion = "3.3.3";
        // Zero frees the record: admitLink looks for it when choosing a reception record, and
        // whileVerifying before attaching a caller to a named link.
        link.linkSocket = 0;
    }
    updateActiveNetlinks(s);
}

// A leading space keeps user text from being read as protocol: "EMSG hi" becomes " EMSG hi", while
// "EMSGs" is left as it is. With no space in the line, the whole line is the first word.
std::string guardedLine(std::string_view line) {
    return isProtocolWord(line.substr(0, line.find(' '))) ? " " + std::string(line)
                                                          : std::string(line);
}

// Reduces peer text to printable characters, so that its escape sequences do not reach a user's
// terminal or the log. ESC "[31mHi" gives "Hi": the scan stops at "m", steps onto it, and the loop
// goes on at "H". An unfinished sequence swallows the rest of the text. Tabs become spaces and
// other control characters, newlines included, are dropped.
std::string plainPeerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 128 up pass the test for 32 and UTF-8 text is kept.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 27 && i + 1 < text.size()) {
            const char kind = text[++i];
            if (kind == '[') {
                // A control sequence ends with its first byte from "@" to "~".
                while (i + 1 < text.size() && (text[i + 1] < '@' || text[i + 1] > '~')) ++i;
                ++i;
            } else if (std::string_view("]PX^_").find(kind) != std::string_view::npos) {
                // A string ends with BEL or ESC backslash.
                while (i + 1 < text.size() && text[i + 1] != 7 && text[i + 1] != 27) ++i;
                if (i + 1 < text.size() && text[i + 1] == 27) ++i;
                ++i;
            }
        } else if (c == '\t') {
            out += ' ';
        } else if (c >= 32 && c != 127) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Only logs the reason and leaves the record as it is, so it has to run while the record still
// holds this socket and is connecting.
void linkFailed(Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    if (index < 0 || netlinks(s)[index].state != linkConnecting) return;
    logEvent(s, "~FRNetlink connection to ~FG" + netlinks(s)[index].name + "~FR failed: ~RS" +
                    s.platform.sockets->connectionError(conn));
}

bool isSlowedCaller(const Server& s, int conn) {
    const NetlinkState* state = findFeatureState<NetlinkState>(s);
    // The feature state may not exist yet on a const server, and then no caller is waiting.
    return state && std::any_of(state->slowed.begin(), state->slowed.end(),
                                [conn](const SlowedCaller& c) { return c.conn == conn; });
}

void forgetSlowedCaller(Server& s, int conn) {
    std::erase_if(linkState(s).slowed, [conn](const SlowedCaller& c) { return c.conn == conn; });
}

// Turns away a caller that has no record, so it writes to the socket itself. The greeting comes
// first because a peer expects it before the answer; whileConnecting on the other side logs the
// code.
void refuseLink(Server& s, int conn, int code) {
    SocketLayer* sockets = s.platform.sockets;
    if (sockets->isConnected(conn))
        sockets->write(conn,
                       std::string(greeting) + "\nDENIED CONNECT " + std::to_string(code) + "\n");
    sockets->close(conn);
    releaseConnection(s, conn);
}

// Takes in a new caller: finds a free reception record, starts TLS if its link asks for it,
// greets, and then grants. A caller that gets no record or no TLS is refused with code 2.
void admitLink(Server& s, int conn) {
    int reception = -1;
    for (std::size_t i = 0; i < netlinks(s).size() && reception < 0; ++i)
        if (netlinks(s)[i].name.empty() && netlinks(s)[i].linkSocket == 0)
            reception = static_cast<int>(i);
    if (reception < 0) reception = makeRoomForCaller(s);
    if (reception < 0) return refuseLink(s, conn, 2);
    // A peer whose link speaks TLS hears the greeting only once it is encrypted,
    // and shows its certificate for the pin.
    TlsStart answering;
    answering.server = answering.askCertificate = true;
    if (callerSpeaksTls(s, conn) && !s.platform.sockets->startTls(conn, answering)) {
        logEvent(s, "~FRNetlink connection refused: this talker has no TLS certificate");
        return refuseLink(s, conn, 2);
    }
    NetlinkRecord& record = netlinks(s)[reception];
    record.linkSocket = conn;
    record.inBuffer.clear();
    // Must come before the first send: it replaces the connection's entry with a fresh one, and
    // its start time is what the timeout and makeRoomForCaller go by.
    startHandshake(s, conn, true);
    sendLink(s, std::string(greeting) + "\n", conn);
    if (linkOfSocket(s, conn) != reception) return;
    // The greeting leaves on its own before the grant, as peers read it.
    auto grant = [&s, conn, reception] {
        // The grant runs later from the loop. By then the caller may have gone and the record may
        // serve someone else, so both must still belong together.
        if (linkOfSocket(s, conn) != reception) return;
        sendLink(s, "GRANTED CONNECT\n", conn);
        // The password line is accepted from here on, and only if the send did not close the link.
        if (linkOfSocket(s, conn) == reception) netlinks(s)[reception].state = linkVerifying;
        updateActiveNetlinks(s);
    };
    if (s.platform.loop)
        s.platform.loop->runAfter(0, grant);
    else
        grant();
}

// Checks the certificate of either side's peer: receiveLink calls it for links we open,
// whileVerifying for callers. A link without TLS passes. An unencrypted connection counts as
// showing no fingerprint and is refused, even if the link file pins nothing.
bool pinnedPeer(Server& s, int conn, const NetlinkRecord& link) {
    if (!link.tls) return true;
    SocketLayer* sockets = s.platform.sockets;
    const std::string shown = sockets->isEncrypted(conn) ? sockets->peerFingerprint(conn) : "";
    if (!shown.empty() && sameFingerprint(link.fingerprint, shown)) return true;
    logEvent(s, "~FRNetlink ~FG" + link.name + "~FR refused: " +
                    (shown.empty() ? std::string("it showed no TLS certificate")
                                   : "its certificate " + shown + " is not the fingerprint " +
                                         "its link file pins"));
    return false;
}

void linkConnected(Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    // TLS has to start before anything is read from the peer, since pinnedPeer later asks for an
    // encrypted connection.
    if (index >= 0 && netlinks(s)[index].tls && !s.platform.sockets->startTls(conn, {})) {
        logEvent(s, "~FRNetlink ~FG" + netlinks(s)[index].name + "~FR needs TLS, which " +
                        "this talker cannot speak");
        return closeLink(s, conn);
    }
    if (index >= 0 && netlinks(s)[index].state == linkConnecting && !netlinks(s)[index].autoStarted)
        logEvent(s, "Connection made to ~FG" + netlinks(s)[index].name);
    updateActiveNetlinks(s);
}

void receiveLink(Server& s, int conn) {
    const std::string data = s.platform.sockets->read(conn);
    int index = linkOfSocket(s, conn);
    if (index < 0) {
        // Callers still being checked, or waiting for a late answer, say nothing
        // that matters.
        if (!isPendingCaller(s, conn) && !isSlowedCaller(s, conn)) closeLink(s, conn);
        return;
    }
    // The peer of an outgoing TLS link proves itself before anything it says
    // is taken, and before our password goes to it.
    if (netlinks(s)[index].state == linkConnecting && !pinnedPeer(s, conn, netlinks(s)[index]))
        return closeLink(s, conn);
    // Once a caller has sent something, makeRoomForCaller no longer picks it to make way.
    if (!data.empty()) linkState(s).conns[conn].heard = true;
    netlinks(s)[index].bytesIn += static_cast<long>(data.size());
    // A line may be split over reads: after "KA\nMS" the "MS" is kept, and a following "G Bob\n"
    // completes "MSG Bob". The buffer is cleared explicitly because a moved-from string has no
    // defined content.
    std::string pending = std::move(netlinks(s)[index].inBuffer) + data;
    netlinks(s)[index].inBuffer.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!blockLine(s, conn, line)) {
            if (line == "MSG" || startsWith(line, "MSG ")) {
                // On a link that is not yet operational no block is opened, and the line goes to
                // the handler of the current state.
                if (netlinks(s)[index].state == linkOperational) {
                    linkState(s).conns[conn].blockHead = line;
                    continue;
                }
            }
            if (startsWith(line, "MAIL ") && netlinks(s)[index].state == linkOperational) {
                linkState(s).conns[conn].blockHead = line;
                continue;
            }
            handleLinkLine(s, conn, line, data.size());
        }
        // The line may have closed the link, or VERIFICATION may have moved the socket from the
        // reception record to a named one, so the old index must not be used again.
        index = linkOfSocket(s, conn);
        if (index < 0) return;
        if (linkState(s).conns[conn].blockSize > maxLinkText) return tooLong(s, conn);
    }
    // What follows the last newline waits for the next read. It is bounded too, or a line that
    // never ends would grow without limit.
    netlinks(s)[index].inBuffer = pending.substr(start);
    if (netlinks(s)[index].inBuffer.size() > maxLinkText) tooLong(s, conn);
}

void keepLinksAlive(Server& s) {
    // Sockets are collected first because a failed send closes its link and changes the records
    // being walked.
    std::vector<int> live;
    for (const NetlinkRecord& link : netlinks(s))
        if (link.linkSocket != 0 && link.state >= linkOperational) live.push_back(link.linkSocket);
    for (int conn : live) sendLink(s, "KA\n", conn);
}

void startHandshake(Server& s, int conn, bool incoming) {
    // Assigning a whole new entry also clears the heard and closing flags and an open block left
    // under the same connection number.
    linkState(s).conns[conn] = LinkConnection{.since = now(s)};
    // The heartbeat checks too, in case the timer fires a little early.
    const double limit = incoming ? verifySeconds : handshakeSeconds;
    if (s.platform.loop)
        s.platform.loop->runAfter(static_cast<int>(limit * 1000) + 100,
                                  [&s] { closeStaleHandshakes(s); });
}

void closeStaleHandshakes(Server& s) {
    std::vector<int> stale;
    for (const NetlinkRecord& link : netlinks(s)) {
        // Free records and operational links have no deadline.
        if (link.linkSocket == 0 || link.state == linkOperational) continue;
        const double limit = link.name.empty() ? verifySeconds : handshakeSeconds;
        auto c = linkState(s).conns.find(link.linkSocket);
        if (c != linkState(s).conns.end() && now(s) - c->second.since >= limit)
            stale.push_back(link.linkSocket);
    }
    for (int conn : stale) {
        // An earlier close in this loop may have ended this connection too, so it is looked up
        // again.
        const int index = linkOfSocket(s, conn);
        if (index < 0) continue;
        logEvent(s, "~FRNetlink ~FG" +
                        (netlinks(s)[index].name.empty() ? std::string("connection")
                                                         : netlinks(s)[index].name) +
                        "~FR timed out while " + toLower(linkStateName(netlinks(s)[index].state)));
        closeLink(s, conn);
    }
    dropPendingCallers(s, true);
    answerSlowedCallers(s, false);
}

// Answers the waiting callers at once, whatever their due time.
void closeSlowedCallers(Server& s) {
    answerSlowedCallers(s, true);
}
