// The mail sender: forwarded mail and verification codes by SMTP.
#pragma once

#include <string>

struct Server;

// Whether mail goes to the relay encrypted (key smtp_tls).
enum SmtpTls : int { smtpTlsOff = 0, smtpTlsOpportunistic = 1, smtpTlsRequired = 2 };

// The sender's keys of fenmarrow.s, with their defaults.
struct SmtpSettings {
    std::string smtp_server; // the relay; "" sends nothing
    int smtp_port = 25;
    std::string mail_sender = "talker@localhost.invalid";
    int smtp_tls = smtpTlsOpportunistic;
};

// Hooks the sender's commands, spool, delivery tick and relay connection into
// the server.
void registerSmtp(Server& s);
