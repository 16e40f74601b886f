#include "core/reload.h"

#include <string>
#include <utility>
#include <vector>

#include "core/output.h"
#include "core/server.h"
#include "core/startup.h"

namespace {

std::string shown(int value) {
    return std::to_string(value);
}
std::string shown(bool value) {
    return value ? "yes" : "no";
}
std::string shown(const std::string& value) {
    return "\"" + value + "\"";
}

using Setting = std::pair<const char*, std::string>;

// Every value the settings file sets, by its key.
std::vector<Setting> settingsOf(const Config& c) {
    return {
        {"main_port", shown(c.main_port)},
        {"netlink_port", shown(c.netlink_port)},
        {"http_port", shown(c.http_port)},
        {"tls_port", shown(c.tls_port)},
        {"https_port", shown(c.https_port)},
        {"tls_certificate", shown(c.tls_certificate)},
        {"tls_key", shown(c.tls_key)},
        {"smtp_tls", shown(c.smtp_tls)},
        {"talker_name", shown(c.talker_name)},
        {"email_address", shown(c.email_address)},
        {"maxUsers", shown(c.maxUsers)},
        {"smtp_server", shown(c.smtp_server)},
        {"smtp_port", shown(c.smtp_port)},
        {"mail_sender", shown(c.mail_sender)},
        {"allow_gatecrashing", shown(c.allow_gatecrashing)},
        {"purge_period", shown(c.purge_period)},
        {"idle_user_timeout", shown(c.idle_user_timeout)},
        {"autoconnect_netlinks", shown(c.autoconnect_netlinks)},
        {"gatecrash_level", shown(c.gatecrash_level)},
        {"swear_ban", shown(c.swear_ban)},
        {"timeout_max_level", shown(c.timeout_level)},
        {"no_splashscreen", shown(c.no_splashscreen)},
        {"site_at_startup", shown(c.site_at_startup)},
        {"figlet", shown(c.figlet)},
        {"password_cost", shown(c.password_cost)},
        {"web_show_sites", shown(c.web_show_sites)},
        {"web_show_email", shown(c.web_show_email)},
        {"web_chat", shown(c.web_chat)},
        {"web_chat_origins", shown(c.web_chat_origins)},
        {"pager_command", shown(c.pager_command)},
        {"max_visitors", shown(c.max_visitors)},
        {"mailbox_max", shown(c.mailbox_max)},
        {"board_max", shown(c.board_max)},
        {"web_requests", shown(c.web_requests)},
    };
}

} // namespace

void reloadSettings(Server& s) {
    const std::vector<Setting> before = settingsOf(s.config);
    loadSystem(s);
    const std::vector<Setting> after = settingsOf(s.config);
    std::string changes;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].second == after[i].second) continue;
        if (!changes.empty()) changes += ", ";
        changes += std::string(before[i].first) + " " + before[i].second + " -> " + after[i].second;
    }
    logEvent(s, "Settings reloaded: " + (changes.empty() ? "nothing changed" : changes));
    // A renewed certificate (certbot replaces the files, then sends SIGHUP)
    // serves the connections that come after; those open keep theirs.
    if (s.platform.sockets) loadCertificate(s);
}
