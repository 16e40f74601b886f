/*
 * Carries mail between users of linked talkers, in both directions. Outgoing mail is spooled to a
 * file, put in the shared outbox and offered with EXISTS?; a yes sends the text, a no drops the
 * mail and tells its writer. Incoming mail is checked for a local account and appended to that
 * user's mailbox, with MAILERROR as the answer on failure. An entry's connection number tells
 * whether it waits (0) or has been offered, and a closing link sets it back to 0.
 */
#include "accounts/userfile.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/text.h"
#include "mail/messages.h"
#include "netlink/links.h"

namespace {

// A local account a peer's mail may name: letters only, and stored here.
bool mailable(const Server& s, const std::string& name) {
    return !name.empty() && !hasNonLetters(name) && userExists(s, name);
}

// The writer as the mailbox shows him: name@link, both plain words.
std::string writerOf(const Server& s, int conn, const std::string& from) {
    const int index = linkOfSocket(s, conn);
    return plainPeerText(from) + "@" + (index >= 0 ? netlinks(s)[index].name : std::string());
}

// Returns false when the text is too long or the mailbox cannot be written; receiveNetMail then
// reports the failure to the peer.
bool storeNetMail(Server& s, int conn, const std::string& to, const std::string& from,
                  const std::vector<std::string>& lines) {
    std::array<std::string, 16> body;
    int count = 0;
    for (const std::string& line : lines) {
        // Lines go into body[1] to body[15]; element 0 stays unused. A sixteenth line refuses the
        // whole mail before anything is written, rather than cutting it short.
        if (++count > 15) return false;
        // A mailbox message is a block of non-empty lines: a paragraph break
        // is kept as a line holding one space.
        body[count] = line.empty() ? " " : plainPeerText(line);
    }
    const std::string path = mailboxPath(s, to);
    if (path.empty() || !appendMessage(s, path, writerOf(s, conn, from), body)) return false;
    // findUser gives 0 for a user who is not here. One who is here gets the flag in his live slot,
    // and his account file is not touched at this point.
    if (const int online = findUser(s, to)) {
        s.users[online].unread = true;
        sendTo(s, "~FT~OL~LIYOU HAVE NEW MAIL!\r\n", online);
    } else {
        // Slot 0 serves as scratch space to change the account of an absent user. It is cleared
        // first so that nothing of an earlier account is saved with this one, and a failed load
        // saves nothing.
        s.users[0] = UserSlot{};
        s.users[0].name = to;
        if (loadUser(s, 0, true)) {
            s.users[0].unread = true;
            saveUser(s, s.users[0]);
        }
    }
    return true;
}

// The writer may have left since he sent the mail; the text then goes to the log instead.
void tellWriter(Server& s, const NetMail& mail, const std::string& text) {
    if (const int slot = findUser(s, mail.from))
        sendLine(s, slot, text);
    else
        logEvent(s, "Net mail from ~FB" + mail.from + "~RS: " + text);
}

// Two header lines, an empty line, then the text. loadNetMailSpool reads this layout back, so the
// two must change together.
std::string spoolText(const NetMail& mail) {
    std::string text = "to = " + mail.to + "@" + mail.link + "\r\nfrom = " + mail.from + "\r\n\r\n";
    for (const std::string& line : mail.lines) text += line + "\r\n";
    return text;
}

// Every mail waits in a spool file of its own until the other talker took it,
// so neither a close-down nor a crash loses it.
void spool(Server& s, NetMail& mail) {
    const std::string folder = dataPath(s, "Spool");
    if (!dirExists(folder)) makeDir(folder);
    // Takes the lowest free number: with 1.N and 3.N present the mail gets 2.N. A mail that
    // already has a file keeps it.
    for (int n = 1; mail.spoolFile.empty(); ++n)
        if (!fileExists(folder + "/" + std::to_string(n) + ".N"))
            mail.spoolFile = folder + "/" + std::to_string(n) + ".N";
    writeFileAtomic(s, mail.spoolFile, spoolText(mail));
}

// Erasing moves later entries down, so indexes and references into the outbox must not be used
// across this call.
void finish(Server& s, std::size_t index) {
    auto& outbox = linkState(s).outbox;
    if (!outbox[index].spoolFile.empty()) removeFile(outbox[index].spoolFile);
    outbox.erase(outbox.begin() + static_cast<std::ptrdiff_t>(index));
}

int linkNamed(const Server& s, const std::string& name) {
    for (std::size_t i = 0; i < netlinks(s).size(); ++i)
        if (!netlinks(s)[i].name.empty() && equalsNoCase(netlinks(s)[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// Does nothing for a mail already on offer or a link that is not Operational, so it can be called
// freely for waiting mail. The connection is noted before the question goes out, because the
// answer is matched by it.
void offer(Server& s, NetMail& mail) {
    const int index = linkNamed(s, mail.link);
    if (mail.conn != 0 || index < 0 || netlinks(s)[index].state != linkOperational) return;
    mail.conn = netlinks(s)[index].linkSocket;
    sendLink(s, "EXISTS? " + mail.to + " " + mail.from + "\n", mail.conn);
}

// The first mail offered on the link that the answer names.
int offered(Server& s, int conn, const std::string& to, const std::string& from) {
    const auto& outbox = linkState(s).outbox;
    // The connection has to match too, as the same two names may have mail waiting for another
    // link. New mail is added at the end, so of two mails between the same users the older is
    // found first.
    for (std::size_t i = 0; i < outbox.size(); ++i)
        if (outbox[i].conn == conn && equalsNoCase(outbox[i].to, to) &&
            equalsNoCase(outbox[i].from, from))
            return static_cast<int>(i);
    return -1;
}

// Handles the peer's reply to an offer, and its later report that a text sent to it could not be
// stored.
void answered(Server& s, int conn, const std::array<std::string, 21>& w) {
    const int index = offered(s, conn, w[1], w[2]);
    if (w[0] == "MAILERROR") {
        // The mail normally left the outbox once its text was sent, so a temporary one is built
        // from the words of the message just to tell the writer.
        NetMail told{
            plainPeerText(w[1]), w[2], netlinks(s)[linkOfSocket(s, conn)].name, {}, conn, {}};
        tellWriter(s, told,
                   "~FRYour mail to " + told.to + "@" + told.link + " could not be stored there");
        return;
    }
    // An answer that matches no offer on this connection is ignored.
    if (index < 0) return;
    NetMail& mail = linkState(s).outbox[index];
    if (w[0] == "EXISTS_NO") {
        tellWriter(s, mail,
                   "There is no user named " + mail.to + " at " + mail.link +
                       ", your mail was not sent");
        return finish(s, index);
    }
    // A copy, because the outbox may change while the lines go out and a reference into it could
    // then dangle.
    const NetMail sent = mail;
    // Peers take the line after the head for a separator, as they send one.
    sendLink(s, "MAIL " + sent.to + " " + sent.from + "\n\n", conn);
    // guardedLine keeps a line of the text, such as one reading ENDMAIL, from being taken for a
    // protocol message.
    for (const std::string& line : sent.lines) sendLink(s, guardedLine(line) + "\n", conn);
    sendLink(s, "\n", conn);
    sendLink(s, "ENDMAIL\n", conn);
    // A link that failed while the mail went out keeps it for the next time.
    if (linkOfSocket(s, conn) >= 0) {
        // Looked up again rather than reusing index, which may have shifted during sending. finish
        // then deletes the spool file as well.
        const int again = offered(s, conn, sent.to, sent.from);
        if (again >= 0) finish(s, again);
    }
}

// Checks only the form of the name and that the link exists. Whether the user exists over there is
// not known until the peer answers EXISTS?.
bool netMailAddress(const Server& s, const std::string& address) {
    const std::size_t at = address.find('@');
    const std::string name = address.substr(0, at);
    return !name.empty() && !hasNonLetters(name) && linkNamed(s, address.substr(at + 1)) >= 0;
}

void sendNetMail(Server& s, int slot, const std::string& address,
                 const std::array<std::string, 16>& lines) {
    const std::size_t at = address.find('@');
    const int index = linkNamed(s, address.substr(at + 1));
    // Without an @, find gives npos and npos + 1 wraps to 0, so the whole address was searched as
    // a link name. The npos test refuses it even if that search found one.
    if (at == std::string::npos || index < 0) {
        sendTo(s, "There is no such beast\r\n", slot);
        return;
    }
    NetMail mail{
        properCase(address.substr(0, at)), s.users[slot].name, netlinks(s)[index].name, {}, 0, {}};
    // Empty lines are left out, and at most fifteen remain, which is as many as storeNetMail
    // accepts.
    for (int i = 1; i <= 15; ++i)
        if (!lines[i].empty()) mail.lines.push_back(lines[i]);
    spool(s, mail);
    if (netlinks(s)[index].state != linkOperational)
        sendTo(s, "~FYThe netlink " + mail.link + " is down; your mail waits for it\r\n", slot);
    // Put into the outbox before it is offered, since offer marks the entry itself and answered
    // searches there.
    linkState(s).outbox.push_back(std::move(mail));
    offer(s, linkState(s).outbox.back());
}

void loadNetMailSpool(Server& s) {
    const std::string folder = dataPath(s, "Spool");
    for (const std::string& file : listFiles(folder, ".N")) {
        auto lines = readLines(folder + "/" + file);
        if (!lines) continue;
        NetMail mail;
        mail.spoolFile = folder + "/" + file;
        std::size_t i = 0;
        // The header ends at the first empty line. Lines that do not parse as settings are
        // skipped.
        for (; i < lines->size() && !(*lines)[i].empty(); ++i) {
            auto setting = parseSettingsLine((*lines)[i]);
            if (!setting) continue;
            if (setting->first == "to") {
                const std::size_t at = setting->second.find('@');
                mail.to = setting->second.substr(0, at);
                if (at != std::string::npos) mail.link = setting->second.substr(at + 1);
            } else if (setting->first == "from") {
                mail.from = setting->second;
            }
        }
        // The first step passes the separator; the rest is text, empty lines included.
        for (++i; i < lines->size(); ++i) mail.lines.push_back((*lines)[i]);
        // The file stays on disk but does not enter the outbox, so it is not offered and is
        // reported again at the next load.
        if (mail.to.empty() || mail.link.empty() || mail.from.empty()) {
            logEvent(s, "~FRSpooled net mail " + file + " names no writer or address, kept");
            continue;
        }
        // Its connection is still 0, so offerNetMail picks it up once the link is Operational.
        linkState(s).outbox.push_back(std::move(mail));
    }
}

} // namespace

bool netMailMessage(Server& s, int conn, const std::array<std::string, 21>& w) {
    if (w[0] == "EXISTS?") {
        // The reply repeats both names in the order they came, because the asking side finds its
        // mail by them.
        sendLink(s, (mailable(s, w[1]) ? "EXISTS_YES " : "EXISTS_NO ") + w[1] + " " + w[2] + "\n",
                 conn);
        return true;
    }
    // False tells the caller that the message is not about mail.
    if (w[0] != "EXISTS_NO" && w[0] != "EXISTS_YES" && w[0] != "MAILERROR") return false;
    answered(s, conn, w);
    return true;
}

void receiveNetMail(Server& s, int conn, const std::string& head, std::vector<std::string> lines) {
    const auto w = splitWordsOf(head);
    // The empty line after the head only separates, and editors end the text
    // with empty lines; those inside are the writer's paragraphs.
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // An unknown account and a failed store give the same answer. Both names go back so that the
    // peer can tell the writer.
    if (!mailable(s, w[1]) || !storeNetMail(s, conn, w[1], w[2], lines))
        sendLink(s, "MAILERROR " + w[1] + " " + w[2] + "\n", conn);
}

void offerNetMail(Server& s, int index) {
    for (std::size_t i = 0; i < linkState(s).outbox.size(); ++i) {
        // Called for one link, but the whole outbox is walked, as mail for different links is
        // mixed in it.
        NetMail& mail = linkState(s).outbox[i];
        if (equalsNoCase(mail.link, netlinks(s)[index].name)) offer(s, mail);
    }
}

void linkMailClosed(Server& s, int conn) {
    for (NetMail& mail : linkState(s).outbox) {
        if (mail.conn != conn) continue;
        // Makes offer accept the mail again. The spool file was not removed, so the mail also
        // outlasts a restart.
        mail.conn = 0;
        tellWriter(s, mail,
                   "~FRYour mail to " + mail.to + "@" + mail.link +
                       " was cut off with the link; it waits to be sent again");
    }
}

void registerNetMail(Server& s) {
    // These two hooks let the mail code outside the links recognise name@link addresses and hand
    // such mail over.
    s.hooks.events.knowsElsewhere = netMailAddress;
    s.hooks.events.mailsElsewhere = sendNetMail;
    addStartupStep(s, startSpool, "spooled net mail", [](Server& s) {
        loadNetMailSpool(s);
        return true;
    });
}
