#include "core/connection.h"
#include "core/output.h"
#include "core/text.h"
#include "netlink/links.h"
#include "platform/tls.h"

const char* const greeting = "NUTS 3.3.3Fenmarrow1.0";

namespace {

const std::string versionText = "3.3.3Fenmarrow1.0";
// A line, or an open block, longer than this closes the link.
constexpr std::size_t maxLinkText = 64 * 1024;
constexpr double handshakeSeconds = 60;
constexpr int passwordTries = 5;
constexpr double passwordWindow = 600;

void announce(Server& s, const std::string& text) {
    writeRoom(s, "", text);
}

void disconnectLink(Server& s, int conn) {
    sendLink(s, "DISCONNECT\n", conn);
    closeLink(s, conn);
}

// Five wrong passwords from one address within ten minutes lock it out for ten.
void wrongPassword(Server& s, int conn) {
    const std::string address = s.platform.sockets->peerAddress(conn);
    logEvent(s, "~FRWrong netlink password from ~RS" + address);
    NetlinkState& state = linkState(s);
    auto& times = state.wrongPasswords[address];
    const double moment = now(s);
    std::erase_if(times, [moment](double t) { return moment - t >= passwordWindow; });
    times.push_back(moment);
    if (static_cast<int>(times.size()) >= passwordTries) {
        state.lockedUntil[address] = moment + passwordWindow;
        times.clear();
        logEvent(s, "~FRNetlink connections from ~RS" + address + "~FR refused for ten minutes");
    }
}

void whileConnecting(Server& s, int conn, const std::array<std::string, 21>& w,
                     const std::string& line) {
    NetlinkRecord& link = s.netlinks[linkOfSocket(s, conn)];
    const std::string verification = "VERIFICATION " + link.password + " " + versionText + "\n";
    if (w[0] == "NUTS") {
        link.remoteVersion = w[1];
        // Our own greeting names the product in full.
        link.sameSoftware =
            w[1].find("FN") != std::string::npos || w[1].find("Fenmarrow") != std::string::npos;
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
        logEvent(s, "~FRNetlink ~FG" + link.name + "~FR refused our connection, code " + w[2]);
        disconnectLink(s, conn);
    } else {
        if (w[0] == "VERIFY")
            logEvent(s, "~FRNetlink ~FG" + link.name + "~FR refused our password");
        disconnectLink(s, conn);
    }
}

void whileVerifying(Server& s, int conn, const std::array<std::string, 21>& w,
                    std::size_t received) {
    if (w[0] != "VERIFICATION") return disconnectLink(s, conn);
    int found = -1;
    for (std::size_t i = 0; i < s.netlinks.size(); ++i) {
        const NetlinkRecord& link = s.netlinks[i];
        if (!link.name.empty() && !link.password.empty() && link.password == w[1]) {
            found = static_cast<int>(i);
            break;
        }
    }
    if (found < 0) {
        wrongPassword(s, conn);
        return disconnectLink(s, conn);
    }
    NetlinkRecord& link = s.netlinks[found];
    if (!pinnedPeer(s, conn, link)) return disconnectLink(s, conn);
    // A link already up keeps its connection; a second one would strand it.
    if (link.state != linkDown || link.linkSocket != 0) {
        logEvent(s, "~FRNetlink ~FG" + link.name + "~FR is already connected");
        return disconnectLink(s, conn);
    }
    NetlinkRecord& reception = s.netlinks[linkOfSocket(s, conn)];
    reception.linkSocket = 0;
    reception.inBuffer.clear();
    reception.state = linkDown;
    link.linkSocket = conn;
    link.state = linkOperational;
    link.bytesIn = static_cast<long>(received);
    link.bytesOut = 34;
    logEvent(s, "Incoming netlink from ~FG" + link.name);
    announce(s, "~OL~FYSYSTEM: ~RSNew connection to service " + link.name + " in the " + link.room +
                    "\r\n");
    sendLink(s,
             link.incoming && link.outgoing ? "VERIFY OK ALL\n"
             : link.incoming                ? "VERIFY OK IN\n"
                                            : "VERIFY OK OUT\n",
             conn);
    updateActiveNetlinks(s);
    if (linkOfSocket(s, conn) == found) offerNetMail(s, found);
}

void whileOperational(Server& s, int conn, const std::array<std::string, 21>& w,
                      const std::string& line) {
    const std::string& word = w[0];
    if (word == "KA" || word == "ERROR" || word == "PRM") return;
    if (word == "DISCONNECT") return disconnectLink(s, conn);
    if (word == "TRANS") return arriveVisitor(s, conn, w);
    if (word == "ACT") return visitorAction(s, conn, line);
    if (word == "REL") return releaseVisitor(s, conn, w[1]);
    if (word == "REMVD") return removedThere(s, conn, w[1]);
    if (word == "GRANTED") return crossLink(s, conn, w[1]);
    if (word == "DENIED") return refuseCrossing(s, conn, w[1], w[2]);
    if (word == "RSTAT") return sendLinkMessage(s, conn, w[1], statisticsBlock(s));
    if (netMailMessage(s, conn, w)) return;
    sendLink(s, "ERROR\n", conn);
}

// A received message block, "MSG name" and its lines, for a local user.
void deliverLinkMessage(Server& s, const std::string& head, const std::vector<std::string>& lines) {
    const std::string name = afterFirstWord(head);
    if (name.empty() || lines.empty()) return;
    const int slot = findUser(s, name);
    if (slot == 0) return;
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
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
    if (w[0] == "KA") return;
    switch (s.netlinks[index].state) {
    case linkConnecting:
        return whileConnecting(s, conn, w, message);
    case linkVerifying:
        return whileVerifying(s, conn, w, received);
    case linkOperational:
        return whileOperational(s, conn, w, message);
    default:
        sendLink(s, "ERROR\n", conn);
    }
}

// Lines of an open block; true when the line belonged to one.
bool blockLine(Server& s, int conn, const std::string& line) {
    LinkConnection& c = linkState(s).conns[conn];
    if (c.blockHead.empty()) return false;
    const bool mail = startsWith(c.blockHead, "MAIL ");
    if (line == (mail ? "ENDMAIL" : "EMSG")) {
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
    c.blockSize += line.size() + 1;
    c.blockLines.push_back(line);
    return true;
}

void tooLong(Server& s, int conn) {
    const int index = linkOfSocket(s, conn);
    logEvent(s, "~FRNetlink ~FG" + (index >= 0 ? s.netlinks[index].name : std::string()) +
                    "~FR sent more than 64 KiB in one message, link closed");
    closeLink(s, conn);
}

} // namespace

int findSlotByName(const Server& s, const std::string& name) {
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].name == name) return i;
    return 0;
}

void sendLink(Server& s, std::string_view text, int conn) {
    const int index = linkOfSocket(s, conn);
    if (index < 0 || !s.platform.sockets) return;
    auto known = linkState(s).conns.find(conn);
    if (known != linkState(s).conns.end() && known->second.closing) return;
    // A block is cut by its builder; cutting it here would lose its "EMSG".
    std::string out(startsWith(text, "MSG ") ? text : text.substr(0, 1024));
    out = replaceAll(out, "\r\n", "\n");
    s.netlinks[index].bytesOut += static_cast<long>(out.size());
    if (!s.platform.sockets->isConnected(conn) || !s.platform.sockets->write(conn, out))
        closeLink(s, conn);
}

void sendLinkMessage(Server& s, int conn, const std::string& name, std::string_view text) {
    std::string body = replaceAll(text.substr(0, 1024), "\r\n", "\n");
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (body.empty()) return;
    sendLink(s, "MSG " + name + "\n" + body + "\nEMSG\n", conn);
}

void closeLink(Server& s, int conn) {
    NetlinkState& state = linkState(s);
    if (state.conns[conn].closing) return;
    state.conns[conn].closing = true;
    const int index = linkOfSocket(s, conn);
    if (index >= 0) s.netlinks[index].autoStarted = false;
    linkMailClosed(s, conn);
    for (int i = 1; i <= slotCount(s); ++i) {
        UserSlot& u = s.users[i];
        if (!u.inUse) continue;
        if (u.awayLink == conn) {
            sendTo(s, "~OL~FRThe Netlink carrying you has been closed\r\n", i);
            returnFromLink(s, i);
        } else if (u.remote && u.homeLink == conn) {
            writeRoom(s, "", "~FM" + u.name + " drifts back across the ethers\r\n");
            disconnect(s, i);
        } else if (u.linkPending && state.pendingLink[i] == conn) {
            s.users[i].linkPending = false;
        }
    }
    if (s.platform.sockets) {
        s.platform.sockets->close(conn);
        s.platform.sockets->release(conn);
    }
    state.conns.erase(conn);
    if (index >= 0) {
        NetlinkRecord& link = s.netlinks[index];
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
        link.linkSocket = 0;
    }
    updateActiveNetlinks(s);
}

void refuseLink(Server& s, int conn, int code) {
    SocketLayer* sockets = s.platform.sockets;
    if (sockets->isConnected(conn))
        sockets->write(conn,
                       std::string(greeting) + "\nDENIED CONNECT " + std::to_string(code) + "\n");
    sockets->close(conn);
    sockets->release(conn);
}

void admitLink(Server& s, int conn) {
    int reception = -1;
    for (std::size_t i = 0; i < s.netlinks.size(); ++i) {
        if (s.netlinks[i].name.empty() && s.netlinks[i].linkSocket == 0) {
            reception = static_cast<int>(i);
            break;
        }
    }
    if (reception < 0 || !linkSocketFree(s)) return refuseLink(s, conn, 2);
    // A peer whose link speaks TLS hears the greeting only once it is encrypted,
    // and shows its certificate for the pin.
    TlsStart answering;
    answering.server = answering.askCertificate = true;
    if (callerSpeaksTls(s, conn) && !s.platform.sockets->startTls(conn, answering)) {
        logEvent(s, "~FRNetlink connection refused: this talker has no TLS certificate");
        return refuseLink(s, conn, 2);
    }
    NetlinkRecord& record = s.netlinks[reception];
    record.linkSocket = conn;
    record.inBuffer.clear();
    startHandshake(s, conn);
    sendLink(s, std::string(greeting) + "\n", conn);
    if (linkOfSocket(s, conn) != reception) return;
    // The greeting leaves on its own before the grant, as peers read it.
    auto grant = [&s, conn, reception] {
        if (linkOfSocket(s, conn) != reception) return;
        sendLink(s, "GRANTED CONNECT\n", conn);
        if (linkOfSocket(s, conn) == reception) s.netlinks[reception].state = linkVerifying;
        updateActiveNetlinks(s);
    };
    if (s.platform.loop)
        s.platform.loop->runAfter(0, grant);
    else
        grant();
}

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
    if (index >= 0 && s.netlinks[index].tls && !s.platform.sockets->startTls(conn, {})) {
        logEvent(s, "~FRNetlink ~FG" + s.netlinks[index].name + "~FR needs TLS, which " +
                        "this talker cannot speak");
        return closeLink(s, conn);
    }
    if (index >= 0 && s.netlinks[index].state == linkConnecting && !s.netlinks[index].autoStarted)
        logEvent(s, "Connection made to ~FG" + s.netlinks[index].name);
    updateActiveNetlinks(s);
}

void receiveLink(Server& s, int conn) {
    const std::string data = s.platform.sockets->read(conn);
    int index = linkOfSocket(s, conn);
    if (index < 0) {
        // Callers still being checked say nothing that matters yet.
        if (!isPendingCaller(s, conn)) closeLink(s, conn);
        return;
    }
    // The peer of an outgoing TLS link proves itself before anything it says
    // is taken, and before our password goes to it.
    if (s.netlinks[index].state == linkConnecting && !pinnedPeer(s, conn, s.netlinks[index]))
        return closeLink(s, conn);
    s.netlinks[index].bytesIn += static_cast<long>(data.size());
    std::string pending = std::move(s.netlinks[index].inBuffer) + data;
    s.netlinks[index].inBuffer.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!blockLine(s, conn, line)) {
            if (line == "MSG" || startsWith(line, "MSG ")) {
                if (s.netlinks[index].state == linkOperational) {
                    linkState(s).conns[conn].blockHead = line;
                    continue;
                }
            }
            if (startsWith(line, "MAIL ") && s.netlinks[index].state == linkOperational) {
                linkState(s).conns[conn].blockHead = line;
                continue;
            }
            handleLinkLine(s, conn, line, data.size());
        }
        index = linkOfSocket(s, conn);
        if (index < 0) return;
        if (linkState(s).conns[conn].blockSize > maxLinkText) return tooLong(s, conn);
    }
    s.netlinks[index].inBuffer = pending.substr(start);
    if (s.netlinks[index].inBuffer.size() > maxLinkText) tooLong(s, conn);
}

void keepLinksAlive(Server& s) {
    std::vector<int> live;
    for (const NetlinkRecord& link : s.netlinks)
        if (link.linkSocket != 0 && link.state >= linkOperational) live.push_back(link.linkSocket);
    for (int conn : live) sendLink(s, "KA\n", conn);
}

void startHandshake(Server& s, int conn) {
    linkState(s).conns[conn] = LinkConnection{.since = now(s)};
    // The heartbeat checks too, in case the timer fires a little early.
    if (s.platform.loop)
        s.platform.loop->runAfter(static_cast<int>(handshakeSeconds * 1000) + 100,
                                  [&s] { closeStaleHandshakes(s); });
}

void closeStaleHandshakes(Server& s) {
    std::vector<int> stale;
    for (const NetlinkRecord& link : s.netlinks) {
        if (link.linkSocket == 0 || link.state == linkOperational) continue;
        auto c = linkState(s).conns.find(link.linkSocket);
        if (c != linkState(s).conns.end() && now(s) - c->second.since >= handshakeSeconds)
            stale.push_back(link.linkSocket);
    }
    for (int conn : stale) {
        const int index = linkOfSocket(s, conn);
        if (index < 0) continue;
        logEvent(s, "~FRNetlink ~FG" +
                        (s.netlinks[index].name.empty() ? std::string("connection")
                                                        : s.netlinks[index].name) +
                        "~FR timed out while " + toLower(linkStateName(s.netlinks[index].state)));
        closeLink(s, conn);
    }
    dropPendingCallers(s, true);
}
