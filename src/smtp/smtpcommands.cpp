/*
 * Connects the mail sender to the server and provides the sendver command, which mails a user the
 * verification code. registerSmtp declares the settings, then hands over functions the server
 * calls later: commands and spool loading at startup, delivery on the tick, spooling at close-down
 * and the relay connection's events. The command itself sends nothing; it fills a queue entry and
 * spools it, and the delivery tick takes it from there.
 */
#include "smtp/smtp.h"

#include <string>

#include "core/commandtable.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "smtp/mailqueue.h"
#include "smtp/mailsender.h"
#include "smtp/mailspool.h"

namespace {

// The code appears twice, once by itself and once inside the example command, so the user can copy
// the whole line.
std::string verificationBody(const std::string& talker, const std::string& code) {
    return "This is a verification message for your email forwarding services on " + talker +
           ". \r\nYour verification code is: " + code + "\r\n\r\nWhen you are on " + talker +
           " next time you should use this code with the verify command.\r\nExample: verify " +
           code + "\r\n\r\nThank you,\r\nThe " + talker + " Admin\r\n";
}

void cmdSendver(Server& s, int slot, const CommandCall&) {
    const UserSlot& u = s.users[slot];
    if (u.verified_email) {
        sendTo(s, "You have already verifyed\r\n", slot);
        return;
    }
    // A result of zero or more is an index into the queue. Negative results are reasons for
    // refusal, turned into text below, with the last text covering those not listed.
    const int entry = reserveMailJob(s, u.name);
    if (entry < 0) {
        const std::string text = entry == -3   ? "Invalid email address: " + u.email
                                 : entry == -2 ? "Mail system too busy... Try again later"
                                 : entry == -1 ? "There was an error loading your user"
                                               : "There was an error preparing the validation";
        sendLine(s, slot, text);
        return;
    }
    // A reference into the queue, so these assignments fill the reserved entry itself. They must
    // all come before spoolMailJob, which writes the fields to disk as they are at that moment.
    MailJob& job = mailQueue(s)[entry];
    job.toAddress = u.email;
    job.toName = u.name;
    job.fromAddress = s.config.email_address;
    job.owner = "Verification System";
    job.created = s.platform.clock ? s.platform.clock->localSeconds() : 0;
    job.body = verificationBody(s.config.talker_name, std::to_string(u.verification_code));
    // The result is not checked: if the file cannot be written, the message is still queued in
    // memory and spoolMail tries again at close-down.
    spoolMailJob(s, entry);
    sendLine(s, slot, "Sending verification to " + u.email);
}

} // namespace

constexpr CommandRow smtpCommands[] = {
    {"sendver", 2, cmdSendver},
};

void registerSmtp(Server& s) {
    // For smtp_tls only "off" and "required" are named choices; the opportunistic mode is what
    // remains otherwise.
    declareSettings(s, {
                           {.key = "smtp_tls",
                            .type = SettingType::choice,
                            .value = &settingOf<SmtpSettings, &SmtpSettings::smtp_tls>,
                            .choices = {{"off", smtpTlsOff}, {"required", smtpTlsRequired}},
                            .otherwise = smtpTlsOpportunistic},
                           {.key = "smtp_server",
                            .type = SettingType::text,
                            .value = &settingOf<SmtpSettings, &SmtpSettings::smtp_server>},
                           {.key = "smtp_port",
                            .value = &settingOf<SmtpSettings, &SmtpSettings::smtp_port>,
                            .low = 0,
                            .high = 65535},
                           {.key = "mail_sender",
                            .type = SettingType::text,
                            .value = &settingOf<SmtpSettings, &SmtpSettings::mail_sender>},
                       });
    addStartupStep(s, startCommands, "mail sender commands", [](Server& s) {
        addCommands(s, smtpCommands);
        return true;
    });
    // loadMailSpool reports no result, so this step counts as successful even when files were
    // skipped.
    addStartupStep(s, startSpool, "spooled mail", [](Server& s) {
        loadMailSpool(s);
        return true;
    });
    addTickStep(s, tickMail, "mail delivery", startMailDelivery);
    addCloseDownStep(s, closeSpool, "mail spool", spoolMail);
    // The second argument of each event is dropped because there is a single mail connection,
    // whose state the sender keeps itself.
    s.hooks.connections.push_back({
        .name = "mail relay",
        .connected = [](Server& s, int) { mailConnected(s); },
        .data = [](Server& s, int) { mailDataArrived(s); },
        .peerClosed = [](Server& s, int) { mailPeerClosed(s); },
        .error = [](Server& s, int) { mailSocketError(s); },
        .hostName = nullptr,
    });
}
