#include "smtp/mailsender.h"

#include <string_view>

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/output.h"
#include "core/slots.h"
#include "core/text.h"

namespace {

// A relay that sends this much without finishing a reply is not speaking SMTP.
constexpr std::size_t replyLimit = 65536;

SocketLayer* socketsOf(Server& s) {
    return s.platform.sockets;
}

double now(const Server& s) {
    return s.platform.clock ? s.platform.clock->localSeconds() : 0;
}

std::string twoDigits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// "dd mmm yyyy hh:nn:ss"
std::string dateHeader(double seconds) {
    const LocalTime t = breakDown(seconds);
    return twoDigits(t.day) + " " + std::string(monthNames[t.month - 1]).substr(0, 3) + " " +
           std::to_string(t.year) + " " + twoDigits(t.hour) + ":" + twoDigits(t.minute) + ":" +
           twoDigits(t.second);
}

// "dddd, mmmm d, yyyy at hh:nn:ss"
std::string writtenOn(double seconds) {
    const LocalTime t = breakDown(seconds);
    return std::string(weekdayNames[t.weekday]) + ", " + monthNames[t.month - 1] + " " +
           std::to_string(t.day) + ", " + std::to_string(t.year) + " at " + twoDigits(t.hour) +
           ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
}

// The body with CR LF line ends throughout, so that no bare line feed reaches
// the relay, and a second "." before every line that begins with one, so that
// no line of it ends the message early.
std::string stuffedBody(const std::string& body) {
    std::string out;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        const bool last = end == std::string::npos;
        std::string line = body.substr(start, last ? std::string::npos : end - start);
        if (!last && !line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '.') out += '.';
        out += line;
        if (!last) out += "\r\n";
        start = last ? body.size() : end + 1;
    }
    return out;
}

std::string messageText(const Server& s, const MailJob& m) {
    const std::string& talker = s.config.talker_name;
    return "Date: " + dateHeader(now(s)) + "\r\n" + "From: " + m.owner + " <" + m.fromAddress +
           ">\r\n" + "Subject: " + talker + " mail message\r\n" + "To: " + m.toName + " <" +
           m.toAddress + ">\r\n" + "\r\n" + "This is a forward message from " + talker + " to " +
           m.toName + "\r\n" + "On " + writtenOn(m.created) + " " + m.owner + " wrote:\r\n\r\n" +
           stuffedBody(m.body) + "\r\n\r\n.\r\n";
}

int replyCode(std::string_view text) {
    if (text.size() < 3) return 0;
    int code = 0;
    for (char c : text.substr(0, 3)) {
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
    }
    return code;
}

// The length of the first complete reply in the text (through the line end of
// its last line, the first line whose code is not followed by "-"), or 0.
std::size_t completeReply(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return 0;
        const bool continued = end - start > 3 && text[start + 3] == '-';
        if (!continued) return end + 1;
        start = end + 1;
    }
    return 0;
}

void sendMailLine(Server& s, const std::string& text) {
    MailSender& m = mailSender(s);
    if (m.conn > 0 && socketsOf(s)->isConnected(m.conn)) socketsOf(s)->write(m.conn, text + "\r\n");
}

// The connection is given back to the socket layer; no more events come for it.
void dropMailConnection(Server& s) {
    MailSender& m = mailSender(s);
    if (m.conn > 0) {
        socketsOf(s)->close(m.conn);
        socketsOf(s)->release(m.conn);
    }
    m.conn = 0;
    m.reply.clear();
}

void endMailSession(Server& s) {
    MailSender& m = mailSender(s);
    m.mailState = 0;
    dropMailConnection(s);
    logEvent(s, m.mailSent ? "~A mail message sent ~FGsuccessfully"
                           : "~FRA mail message was unsuccessfully sent");
}

void startMailConnection(Server& s) {
    MailSender& m = mailSender(s);
    const int port = s.config.smtp_port > 0 ? s.config.smtp_port : 25;
    m.conn = socketsOf(s)->connectTo(s.config.smtp_server, static_cast<std::uint16_t>(port));
}

// One complete reply of the relay, by the step the conversation has reached.
void takeReply(Server& s, const std::string& reply) {
    MailSender& m = mailSender(s);
    const int code = replyCode(reply);
    switch (m.mailState) {
    case 2: {
        std::string host = socketsOf(s)->localHostName();
        sendMailLine(s, "HELO " + (host.empty() ? std::string("localhost") : host));
        m.mailState = 3;
        break;
    }
    case 3:
        sendMailLine(s, "MAIL FROM:<" + s.config.mail_sender + ">");
        m.mailState = 4;
        break;
    case 4:
        if (code != 250 && code != 220) return endMailSession(s);
        sendMailLine(s, "RCPT TO:<" + m.currentMail.toAddress + ">");
        m.mailState = 5;
        break;
    case 5:
        if (code != 251 && code != 250) return endMailSession(s);
        sendMailLine(s, "DATA");
        m.mailState = 6;
        break;
    case 6:
        if (code != 354) return endMailSession(s);
        if (m.conn > 0 && socketsOf(s)->isConnected(m.conn))
            socketsOf(s)->write(m.conn, messageText(s, m.currentMail));
        m.mailState = 8;
        break;
    case 8:
        sendMailLine(s, "QUIT");
        m.mailSent = true;
        m.mailState = 9;
        break;
    case 9:
        break;
    default:
        endMailSession(s);
    }
}

// The recipient's address failed him: he must verify it again before mail is
// forwarded to it.
void loseForwarding(Server& s, const std::string& name) {
    auto clear = [](UserSlot& u) {
        u.verified_email = false;
        u.forward_email = false;
        u.verification_code = newVerificationCode();
    };
    if (int slot = findUser(s, name)) {
        clear(s.users[slot]);
        return;
    }
    if (s.users.empty()) return;
    UserSlot stored;
    stored.name = name;
    s.users[0] = stored;
    if (!loadUser(s, 0, true)) return;
    clear(s.users[0]);
    saveUser(s, s.users[0]);
}

} // namespace

MailSender& mailSender(Server& s) {
    return featureState<MailSender>(s);
}

bool isMailConnection(const Server& s, int conn) {
    const MailSender* m = findFeatureState<MailSender>(s);
    return conn > 0 && m && m->conn == conn;
}

void removeLoadedSpool(Server& s) {
    MailSender* m = findFeatureState<MailSender>(s);
    if (!m) return;
    for (const std::string& path : m->loadedSpool) removeFile(path);
    m->loadedSpool.clear();
}

void startMailDelivery(Server& s) {
    removeLoadedSpool(s);
    if (!socketsOf(s)) return;
    MailSender& m = mailSender(s);
    for (MailJob& job : s.mailQueue) {
        if (!job.active) continue;
        if (m.mailState != 0) {
            endMailSession(s);
            continue;
        }
        m.mailSent = false;
        setStatus(s, "Mail daemon executing queued message to " + job.toAddress);
        m.mailState = 1;
        m.currentMail = job;
        job = MailJob{};
        startMailConnection(s);
        return;
    }
    if (m.mailState != 0) endMailSession(s);
}

void mailConnected(Server& s) {
    MailSender& m = mailSender(s);
    if (m.mailState == 1) m.mailState = 2;
}

void mailDataArrived(Server& s) {
    MailSender& m = mailSender(s);
    const int conn = m.conn;
    m.reply += socketsOf(s)->read(conn);
    while (m.conn == conn) {
        const std::size_t length = completeReply(m.reply);
        if (length == 0) break;
        const std::string reply = m.reply.substr(0, length);
        m.reply.erase(0, length);
        takeReply(s, reply);
    }
    if (m.conn == conn && m.reply.size() > replyLimit) endMailSession(s);
}

void mailPeerClosed(Server& s) {
    MailSender& m = mailSender(s);
    m.mailState = 0;
    if (m.conn > 0) socketsOf(s)->release(m.conn);
    m.conn = 0;
    m.reply.clear();
    logEvent(s, m.mailSent ? "A mail message sent ~FGsuccessfully"
                           : "~FRA mail message was unsuccessfully sent");
}

void mailSocketError(Server& s) {
    loseForwarding(s, mailSender(s).currentMail.toName);
    endMailSession(s);
}

std::optional<MailJob> withdrawCurrentMail(Server& s) {
    const MailSender* sender = findFeatureState<MailSender>(s);
    if (!sender || sender->mailState == 0 || sender->mailState >= 8) return std::nullopt;
    MailSender& m = mailSender(s);
    m.mailState = 0;
    if (socketsOf(s)) dropMailConnection(s);
    return m.currentMail;
}
