#include "smtp/mailsender.h"

#include <string_view>
#include <utility>

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/times.h"
#include "smtp/mailqueue.h"
#include "smtp/smtp.h"

namespace {

// A relay that sends this much without finishing a reply is not speaking SMTP.
constexpr std::size_t replyLimit = 65536;
constexpr int maxMailTries = 6;

SocketLayer* socketsOf(Server& s) {
    return s.platform.sockets;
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
        releaseConnection(s, m.conn);
    }
    m.conn = 0;
    m.reply.clear();
}

// The queue entry of the message being delivered; null once it has been taken
// by the relay or killed by staff meanwhile.
MailJob* deliveringJob(Server& s) {
    MailSender& m = mailSender(s);
    if (m.entry < 0 || m.entry >= static_cast<int>(mailQueue(s).size())) return nullptr;
    MailJob& job = mailQueue(s)[m.entry];
    return job.active && job.sending ? &job : nullptr;
}

bool permanentRefusal(int code) {
    return code >= 500 && code <= 599;
}

// After a failed try the message waits 2, 4, 8, 16 and 32 ticks: six tries
// over an hour before it is given up.
void tryAgainLater(Server& s, int entry) {
    MailJob& job = mailQueue(s)[entry];
    job.sending = false;
    if (++job.tries < maxMailTries) {
        job.waitTicks = 1 << job.tries;
        logEvent(s, "Mail to " + job.toName + " waits for try " + std::to_string(job.tries + 1) +
                        " of " + std::to_string(maxMailTries));
        return;
    }
    logEvent(s, "~FRGave up forwarding mail from " + job.owner + " to " + job.toName + " after " +
                    std::to_string(job.tries) + " tries");
    if (MailSender& m = mailSender(s); m.giveUpNotice) m.giveUpNotice(s, job, false);
    freeMailJob(s, entry);
}

// A refusal for good is no reason to keep the writer in the dark.
void refusedForGood(Server& s, int entry) {
    MailJob& job = mailQueue(s)[entry];
    job.sending = false;
    logEvent(s, "~FRThe mail relay refused the mail from " + job.owner + " to " + job.toName);
    if (MailSender& m = mailSender(s); m.giveUpNotice) m.giveUpNotice(s, job, true);
    freeMailJob(s, entry);
}

// The outcome of a conversation that has ended: a message the relay took
// was freed when it said so; any other is tried again later, unless the
// relay refused it for good.
void finishDelivery(Server& s, bool refused) {
    MailSender& m = mailSender(s);
    const MailJob* job = deliveringJob(s);
    const int entry = m.entry;
    m.entry = -1;
    if (m.mailSent || !job) return;
    if (refused)
        refusedForGood(s, entry);
    else
        tryAgainLater(s, entry);
}

void endMailSession(Server& s, bool refused = false) {
    MailSender& m = mailSender(s);
    m.mailState = 0;
    dropMailConnection(s);
    logEvent(s, m.mailSent ? "~A mail message sent ~FGsuccessfully"
                           : "~FRA mail message was unsuccessfully sent");
    finishDelivery(s, refused);
}

void startMailConnection(Server& s) {
    MailSender& m = mailSender(s);
    const SmtpSettings& settings = settingsOf<SmtpSettings>(s);
    const int port = settings.smtp_port > 0 ? settings.smtp_port : 25;
    m.conn = socketsOf(s)->connectTo(settings.smtp_server, static_cast<std::uint16_t>(port));
    if (m.conn > 0) ownConnection(s, m.conn, "mail relay");
}

std::string ourHostName(Server& s) {
    std::string host = socketsOf(s)->localHostName();
    return host.empty() ? std::string("localhost") : host;
}

// Whether an EHLO reply lists the STARTTLS extension (RFC 3207).
bool offersStartTls(const std::string& reply) {
    std::size_t start = 0;
    while (start + 4 < reply.size()) {
        const std::size_t end = reply.find('\n', start);
        const std::string keyword = toUpper(reply.substr(start + 4, 8));
        if (keyword == "STARTTLS") return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

void sendMailFrom(Server& s) {
    sendMailLine(s, "MAIL FROM:<" + settingsOf<SmtpSettings>(s).mail_sender + ">");
    mailSender(s).mailState = 4;
}

// A relay that cannot give the encryption smtp_tls asks for: this try has
// failed, and the message is tried again later like after any other failure.
void tlsFailed(Server& s, const std::string& why) {
    logEvent(s, "~FRThe mail relay " + why);
    endMailSession(s);
}

// The STARTTLS steps (RFC 3207): 10 the EHLO reply, 11 the STARTTLS reply,
// 12 the EHLO reply over TLS.
void takeTlsReply(Server& s, const std::string& reply, int code) {
    MailSender& m = mailSender(s);
    const bool required = settingsOf<SmtpSettings>(s).smtp_tls == smtpTlsRequired;
    if (m.mailState == 10) {
        if (code == 250 && offersStartTls(reply)) {
            sendMailLine(s, "STARTTLS");
            m.mailState = 11;
        } else if (required) {
            tlsFailed(s, "offers no STARTTLS, which smtp_tls = required asks for");
        } else if (code == 250) {
            sendMailFrom(s);
        } else {
            // A relay of the old kind, which knows HELO only.
            sendMailLine(s, "HELO " + ourHostName(s));
            m.mailState = 3;
        }
    } else if (m.mailState == 11) {
        TlsStart how;
        how.verify = required;
        how.verifyHost = settingsOf<SmtpSettings>(s).smtp_server;
        if (code == 220 && socketsOf(s)->startTls(m.conn, how)) {
            // Waits in the socket layer until the handshake is done.
            sendMailLine(s, "EHLO " + ourHostName(s));
            m.mailState = 12;
        } else if (required || code == 220) {
            tlsFailed(s, "could not start TLS");
        } else {
            sendMailFrom(s);
        }
    } else if (code != 250) {
        tlsFailed(s, "refused EHLO over TLS");
    } else {
        sendMailFrom(s);
    }
}

// One complete reply of the relay, by the step the conversation has reached.
void takeReply(Server& s, const std::string& reply) {
    MailSender& m = mailSender(s);
    const int code = replyCode(reply);
    switch (m.mailState) {
    case 2: {
        // A relay that will not serve us says so in its greeting; it waits
        // for our QUIT. The message waits for another try.
        if (code == 554) {
            sendMailLine(s, "QUIT");
            return endMailSession(s);
        }
        // EHLO shows whether the relay offers STARTTLS.
        const bool plainHelo = settingsOf<SmtpSettings>(s).smtp_tls == smtpTlsOff;
        sendMailLine(s, (plainHelo ? "HELO " : "EHLO ") + ourHostName(s));
        m.mailState = plainHelo ? 3 : 10;
        break;
    }
    case 3:
        sendMailFrom(s);
        break;
    case 4:
        if (code != 250 && code != 220) return endMailSession(s, permanentRefusal(code));
        sendMailLine(s, "RCPT TO:<" + m.currentMail.toAddress + ">");
        m.mailState = 5;
        break;
    case 5:
        if (code != 251 && code != 250) return endMailSession(s, permanentRefusal(code));
        sendMailLine(s, "DATA");
        m.mailState = 6;
        break;
    case 6:
        if (code != 354) return endMailSession(s, permanentRefusal(code));
        if (m.conn > 0 && socketsOf(s)->isConnected(m.conn))
            socketsOf(s)->write(m.conn, messageText(s, m.currentMail));
        m.mailState = 8;
        break;
    case 8:
        // Only the relay's 250 makes the message its own; until then it stays queued.
        if (code != 250) return endMailSession(s, permanentRefusal(code));
        sendMailLine(s, "QUIT");
        m.mailSent = true;
        m.mailState = 9;
        if (deliveringJob(s)) freeMailJob(s, m.entry);
        break;
    case 9:
        break;
    case 10:
    case 11:
    case 12:
        takeTlsReply(s, reply, code);
        break;
    default:
        endMailSession(s);
    }
}

} // namespace

MailSender& mailSender(Server& s) {
    return featureState<MailSender>(s);
}

void startMailDelivery(Server& s) {
    if (!socketsOf(s)) return;
    MailSender& m = mailSender(s);
    for (MailJob& job : mailQueue(s))
        if (job.active && !job.sending && job.waitTicks > 0) --job.waitTicks;
    // A conversation left over from the last tick has stopped answering; it
    // is cut off in place of the first message due, which waits one tick more.
    bool cutOff = m.mailState != 0;
    if (cutOff) endMailSession(s);
    for (int i = 0; i < static_cast<int>(mailQueue(s).size()); ++i) {
        MailJob& job = mailQueue(s)[i];
        if (!job.active || job.sending || job.waitTicks > 0) continue;
        if (std::exchange(cutOff, false)) continue;
        m.mailSent = false;
        setStatus(s, "Mail daemon executing queued message to " + job.toAddress);
        m.mailState = 1;
        m.currentMail = job;
        m.entry = i;
        job.sending = true;
        startMailConnection(s);
        return;
    }
}

void mailConnected(Server& s) {
    MailSender& m = mailSender(s);
    if (m.mailState == 1) m.mailState = 2;
}

void mailDataArrived(Server& s) {
    MailSender& m = mailSender(s);
    const int conn = m.conn;
    m.reply += socketsOf(s)->read(conn);
    const std::size_t length = completeReply(m.reply);
    if (length == 0) {
        if (m.reply.size() > replyLimit) endMailSession(s);
        return;
    }
    // One reply answers the command last sent. What came with it was sent
    // before the next command went out, so it answers nothing: a relay that
    // answers ahead must not get a message counted as handed over.
    const std::string reply = m.reply.substr(0, length);
    m.reply.clear();
    takeReply(s, reply);
}

void mailPeerClosed(Server& s) {
    MailSender& m = mailSender(s);
    m.mailState = 0;
    if (m.conn > 0) releaseConnection(s, m.conn);
    m.conn = 0;
    m.reply.clear();
    logEvent(s, m.mailSent ? "A mail message sent ~FGsuccessfully"
                           : "~FRA mail message was unsuccessfully sent");
    finishDelivery(s, false);
}

// An outage of the relay says nothing about the recipient's address: the
// message is simply tried again later.
void mailSocketError(Server& s) {
    logEvent(s, "~FRThe mail relay could not be reached or broke the connection");
    endMailSession(s);
}

void abandonMailSession(Server& s) {
    if (!findFeatureState<MailSender>(s)) return;
    MailSender& m = mailSender(s);
    if (MailJob* job = deliveringJob(s)) job->sending = false;
    m.entry = -1;
    m.mailState = 0;
    if (socketsOf(s)) dropMailConnection(s);
}
