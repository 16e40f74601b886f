// The settings file read with every feature hooked in: the core's keys and
// the features' keys side by side, the reports of bad lines, and a reload.
#include <gtest/gtest.h>

#include <functional>

#include "console/console.h"
#include "core/reload.h"
#include "core/settings.h"
#include "core/text.h"
#include "mail/messages.h"
#include "netlink/netlink.h"
#include "smtp/smtp.h"
#include "support/testserver.h"
#include "web/web.h"

namespace {

// Boots a test server on a small fenmarrow.s and checks what the reader makes of it: the values
// that land in the core's config and in the features' own settings, and the lines logged on the
// way. Settings text goes in through the TestServer constructor, or is written to the file ahead
// of start() or reloadSettings(). Two tests are driven by tables: one starts a fresh server for
// each row, the other joins its rows into a single script. Reports are checked by searching the
// console log for their wording, so a changed message fails here too.
TEST(Startup, ScriptLines) {
    TestServer t("", false);
    // Written before start(), which is when the file is read. A leading ; hides a setting, so
    // main_port stays 0; tabs and spaces around key and value are dropped; the case of a key does
    // not matter; and a line with no key does not end the reading. http_port has to stay last,
    // after the purge_period line that stops the reader, or its check would prove nothing.
    writeTextFile(t.path("fenmarrow.s"), "; main_port = 1\r\n"
                                         "maxusers\t= 3\r\n"
                                         "talker_name =  Fen Hall \r\n"
                                         "gatecrash_level = HELPER\r\n"
                                         "max_timeout_level = nobody\r\n"
                                         "swear_ban = MAX\r\n"
                                         "= odd\r\n"
                                         "idle_user_timeout = 7.9\r\n"
                                         "MAILBOX_MAX = 50\r\nboard_max = 20\r\n"
                                         "web_requests = 10\r\n"
                                         "purge_period = soon\r\n"
                                         "http_port = 9\r\n");
    ASSERT_TRUE(t.start());
    EXPECT_EQ(t.s.config.main_port, 0);
    EXPECT_EQ(t.s.config.maxUsers, 3);
    EXPECT_EQ(t.s.config.talker_name, "Fen Hall");
    // Rank names become numbers whatever their case: HELPER gives 3. A name that is no rank is
    // logged, and the level then stands at 5.
    EXPECT_EQ(t.s.config.gatecrash_level, 3);
    EXPECT_EQ(t.s.config.timeout_level, 5);
    EXPECT_TRUE(sawLog(t.console, "Bad rank given for max timeout level"));
    EXPECT_EQ(t.s.config.swear_ban, 2);
    // The fraction is cut off, not rounded: 7.9 gives 7.
    EXPECT_EQ(t.s.config.idle_user_timeout, 7);
    EXPECT_EQ(featureState<MailSettings>(t.s).mailbox_max, 50);
    EXPECT_EQ(featureState<MailSettings>(t.s).board_max, 20);
    EXPECT_EQ(featureState<WebSettings>(t.s).web_requests, 10);
    EXPECT_EQ(t.s.config.http_port, 0) << "reading stops at a purge_period that is no number";
    EXPECT_EQ(t.s.statusText, "Fen Hall is ready");
}

TEST(Startup, BadSettingsAreReportedWithWhatIsUsedInstead) {
    struct Case {
        const char* script;
        const char* logged; // nullptr: nothing is reported
        // The value in force once the script is read; 100 is what a row sees when its lines did
        // not set it.
        int maxUsers;
        // "Late" if the reader got past the row's lines, "T" if it stopped at them.
        const char* talkerName;
    };
    // Some bad lines are reported and passed over, others end the reading: letters in maxUsers let
    // it go on, 99999 does not. The value kept is the one in force at that point, so lots after
    // maxUsers = 7 leaves 7, while 12abc yields its leading 12. Reports quote the key as the line
    // spells it, hence MAXUSERS.
    const Case cases[] = {
        {"maxUsers = lots\r\n", "Setting maxUsers = lots is not a number; using 100", 100, "Late"},
        {"maxUsers = 7\r\nMAXUSERS = lots\r\n", "Setting MAXUSERS = lots is not a number; using 7",
         7, "Late"},
        {"maxUsers = 12abc\r\n", "Setting maxUsers = 12abc is not a number; using 12", 12, "Late"},
        {"main_port = abc\r\n", "Setting main_port = abc is not a number; using 2000", 100, "Late"},
        {"colour_mode = on\r\n", "Unknown setting colour_mode in fenmarrow.s; ignored", 100,
         "Late"},
        {"web_show_email = maybe\r\n", "Setting web_show_email = maybe is not yes or no; using no",
         100, "Late"},
        {"maxUsers = 99999\r\n",
         "Setting maxUsers = 99999 is out of range; it and the lines after it are ignored", 100,
         "T"},
        {"purge_period = soon\r\n",
         "Setting purge_period = soon is not a number; it and the lines after it are ignored", 100,
         "T"},
        {"maxUsers = 40\r\nweb_show_email = No\r\nsite_at_startup = off\r\n", nullptr, 40, "Late"},
    };
    for (const Case& k : cases) {
        // The row's lines sit between two talker_name lines, so the name that survives shows how
        // far the reader came.
        TestServer t(std::string("talker_name = T\r\n") + k.script + "talker_name = Late\r\n");
        EXPECT_EQ(t.s.config.maxUsers, k.maxUsers) << k.script;
        EXPECT_EQ(t.s.config.talker_name, k.talkerName) << k.script;
        EXPECT_EQ(t.s.config.main_port, 2000) << k.script;
        // A row without a message must log neither kind of report. The space after "Setting" keeps
        // the search from matching "Settings reloaded".
        if (k.logged)
            EXPECT_TRUE(sawLog(t.console, k.logged)) << k.script;
        else
            EXPECT_FALSE(sawLog(t.console, "Setting ") || sawLog(t.console, "Unknown setting"))
                << k.script;
    }
}

TEST(Startup, AReloadSaysWhatItChanged) {
    TestServer t;
    // The file is untouched since the start, so reading it again must find no difference.
    reloadSettings(t.s);
    EXPECT_TRUE(sawLog(t.console, "Settings reloaded: nothing changed"));

    std::string script = readTextFile(t.path("fenmarrow.s"));
    // The two replacements depend on the exact lines TestServer puts in the file; if those change,
    // nothing is replaced and the log check below fails.
    script = replaceAll(script, "talker_name = Testmarrow", "talker_name = Fen Hall");
    script = replaceAll(script, "http_port = 2080", "http_port = 8080");
    writeTextFile(t.path("fenmarrow.s"), script + "web_show_email = yes\r\n");
    reloadSettings(t.s);
    // One log line holds the core's and the web feature's changes. Numbers appear bare, strings in
    // quotes, and flags as yes or no.
    EXPECT_TRUE(sawLog(t.console, "Settings reloaded: http_port 2080 -> 8080, talker_name "
                                  "\"Testmarrow\" -> \"Fen Hall\", web_show_email no -> yes"));
    // The reload has to move the web listener to the new port, not just store the number.
    EXPECT_EQ(t.sockets.listenerPort(webListener), 8080);
}

TEST(Startup, EachFeatureReadsItsKeysIntoItsOwnState) {
    struct Case {
        const char* line;
        // A predicate instead of an expected value, since the settings differ in type and live in
        // different feature structs.
        std::function<bool(const Server&)> holds;
    };
    const Case cases[] = {
        {"Mailbox_Max = 7",
         [](const Server& s) { return settingsOf<MailSettings>(s).mailbox_max == 7; }},
        {"board_max = 8",
         [](const Server& s) { return settingsOf<MailSettings>(s).board_max == 8; }},
        {"smtp_tls = Required",
         [](const Server& s) { return settingsOf<SmtpSettings>(s).smtp_tls == smtpTlsRequired; }},
        {"smtp_server = relay.test",
         [](const Server& s) { return settingsOf<SmtpSettings>(s).smtp_server == "relay.test"; }},
        {"smtp_port = 2525",
         [](const Server& s) { return settingsOf<SmtpSettings>(s).smtp_port == 2525; }},
        {"mail_sender = fen@relay.test",
         [](const Server& s) {
             return settingsOf<SmtpSettings>(s).mail_sender == "fen@relay.test";
         }},
        {"autoconnect_netlinks = yes",
         [](const Server& s) { return settingsOf<NetlinkSettings>(s).autoconnect_netlinks; }},
        {"max_visitors = 3",
         [](const Server& s) { return settingsOf<NetlinkSettings>(s).max_visitors == 3; }},
        {"web_show_sites = on",
         [](const Server& s) { return settingsOf<WebSettings>(s).web_show_sites; }},
        {"web_chat = no", [](const Server& s) { return !settingsOf<WebSettings>(s).web_chat; }},
        {"web_chat_origins = https://fen.test",
         [](const Server& s) {
             return settingsOf<WebSettings>(s).web_chat_origins == "https://fen.test";
         }},
        {"web_requests = 9",
         [](const Server& s) { return settingsOf<WebSettings>(s).web_requests == 9; }},
        {"no_splashscreen = true",
         [](const Server& s) { return settingsOf<ConsoleSettings>(s).no_splashscreen; }},
        {"pager_command = /bin/true",
         [](const Server& s) {
             return settingsOf<ConsoleSettings>(s).pager_command == "/bin/true";
         }},
    };
    // The rows share one script, so a line that ended the reading would also fail the rows after
    // it.
    std::string script;
    for (const Case& k : cases) script += std::string(k.line) + "\r\n";
    TestServer t(script);
    for (const Case& k : cases) EXPECT_TRUE(k.holds(t.s)) << k.line;
    EXPECT_FALSE(sawLog(t.console, "Unknown setting") || sawLog(t.console, "Setting "));
    EXPECT_EQ(t.s.config.talker_name, "Testmarrow") << "the core's keys are read as well";

    // A reload names a feature's change beside the core's.
    writeTextFile(t.path("fenmarrow.s"), replaceAll(readTextFile(t.path("fenmarrow.s")),
                                                    "smtp_port = 2525", "smtp_port = 25"));
    // The other rows are read again with the same values, so smtp_port must be the one change
    // named.
    reloadSettings(t.s);
    EXPECT_TRUE(sawLog(t.console, "Settings reloaded: smtp_port 2525 -> 25"));
}

} // namespace
