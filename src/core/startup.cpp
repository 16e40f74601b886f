/*
 * Brings the server up: startServer registers the core's steps and settings, runs the install
 * phase if fenmarrow.s is missing, then runs the startup phases in turn and gives up at the first
 * that fails. The ports travel through Server::config: the command line writes them, fenmarrow.s
 * may overwrite them, and loadSockets opens the listeners from them. The command line's ports are
 * also kept in portArguments, so that a flag the file overrules can be named. On a later reload
 * reportPorts moves a listener, called through the settings table's moveListener.
 */
#include "core/startup.h"

#include <array>
#include <cmath>
#include <ctime>
#include <optional>

#include "accounts/ranks.h"
#include "core/commandtable.h"
#include "core/events.h"
#include "core/files.h"
#include "core/heartbeat.h"
#include "core/hooks.h"
#include "core/output.h"
#include "core/server.h"
#include "core/settingreport.h"
#include "core/settings.h"
#include "core/shutdown.h"
#include "core/slots.h"
#include "core/swearfilter.h"
#include "core/text.h"
#include "rooms/roomcommands.h"
#include "rooms/roomtable.h"

namespace {

// Indexed by listener number, as are portKeys and listenerNames, so the order has to follow the
// listener constants. The first two stop at webListener because the TLS ports have no flag.
const char* const portFlags[3] = {"-port", "-netport", "-httpport"};
const char* const portKeys[3] = {"main_port", "netlink_port", "http_port"};
const char* const listenerNames[listenerCount] = {"Main socket", "Netlink socket", "HTTP server",
                                                  "TLS socket", "HTTPS server"};

// Gives a reference, so callers can write a port as well as read it. A number other than the four
// tested ends up at https_port, so a new listener needs its own branch here.
int& configPort(Server& s, int listener) {
    return listener == telnetListener    ? s.config.main_port
           : listener == netlinkListener ? s.config.netlink_port
           : listener == webListener     ? s.config.http_port
           : listener == tlsListener     ? s.config.tls_port
                                         : s.config.https_port;
}

// The settings file wins over the command line; an operator who gave a flag
// is told that it had no effect.
void reportOverriddenPorts(Server& s) {
    for (int listener = telnetListener; listener <= webListener; ++listener) {
        const int given = s.portArguments[listener];
        const int used = configPort(s, listener);
        // The flags were written into config before the file was read, so a difference means the
        // file changed the port: -port 2000 with main_port = 3000 is reported, while without a
        // main_port line both are 2000 and nothing is said. A negative value marks a flag that was
        // not given.
        if (given < 0 || given == used) continue;
        logEvent(s, std::string("~FRThe command line's ") + portFlags[listener] + " " +
                        std::to_string(given) + " is overridden by " + portKeys[listener] + " = " +
                        std::to_string(used) + " in fenmarrow.s");
    }
}

// "port 2000: Address already in use".
std::string listenFailure(Server& s, int listener, int port) {
    return "port " + std::to_string(port) + ": " + s.platform.sockets->listenError(listener);
}

// The TLS listeners speak TLS on every connection they take.
bool listenOn(Server& s, int listener, int port) {
    SocketLayer* sockets = s.platform.sockets;
    // The cast keeps a port only from 0 to 65535, so callers have to pass one in that range; 65536
    // would wrap to 0. The test below relies on the TLS listeners having the highest numbers.
    const auto at = static_cast<std::uint16_t>(port);
    return listener >= tlsListener ? sockets->listenTls(listener, at)
                                   : sockets->listen(listener, at);
}

bool openListener(Server& s, int listener, int port) {
    if (listenOn(s, listener, port)) return true;
    logEvent(s, std::string("~FR") + listenerNames[listener] + " could not listen on " +
                    listenFailure(s, listener, port));
    return false;
}

// A port flag's number: any TCP port, 0 to 65535.
std::optional<int> portNumber(std::string_view text) {
    const double value = std::trunc(leadingNumber(text));
    if (value > 65535 || value < 0) return std::nullopt;
    return static_cast<int>(value);
}

void loadGlobals(Server& s) {
    setStatus(s, "Loading globals");
    for (UserSlot& u : s.users) u.listIndex = -2;
    loadSwears(s);
}

// A rank named by its name; one that names no rank gives the level fallback.
int levelNamed(Server& s, const std::string& value, int fallback, const char* complaint) {
    const int level = levelOfRank(s, value);
    if (level >= 0) return level;
    if (complaint) logEvent(s, complaint);
    return fallback;
}

SettingRow portRow(const char* key, int& (*value)(Server&), int listener) {
    return {.key = key,
            .value = value,
            .reload = SettingReload::movesListener,
            .low = 0,
            .high = 65535,
            .listener = listener};
}

// The core's own keys, in the order a reload names what changed.
std::vector<SettingRow> coreSettings() {
    // Each value is a function that finds the field in a given Server. Custom rows name one too,
    // though their reader sets the field itself, because shownSettings prints through it.
    return {
        portRow("main_port", &configSetting<&Config::main_port>, telnetListener),
        portRow("netlink_port", &configSetting<&Config::netlink_port>, netlinkListener),
        portRow("http_port", &configSetting<&Config::http_port>, webListener),
        portRow("tls_port", &configSetting<&Config::tls_port>, tlsListener),
        portRow("https_port", &configSetting<&Config::https_port>, httpsListener),
        // A reload loads the certificate again, so both apply at once.
        {.key = "tls_certificate",
         .type = SettingType::text,
         .value = &configSetting<&Config::tls_certificate>},
        {.key = "tls_key", .type = SettingType::text, .value = &configSetting<&Config::tls_key>},
        {.key = "talker_name",
         .type = SettingType::text,
         .value = &configSetting<&Config::talker_name>},
        {.key = "email_address",
         .type = SettingType::text,
         .value = &configSetting<&Config::email_address>},
        {.key = "maxusers", .value = &configSetting<&Config::maxUsers>, .shownAs = "maxUsers"},
        {.key = "allow_gatecrashing",
         .type = SettingType::yesNo,
         .value = &configSetting<&Config::allow_gatecrashing>},
        {.key = "purge_period",
         .type = SettingType::wholeNumber,
         .value = &configSetting<&Config::purge_period>},
        {.key = "idle_user_timeout",
         .type = SettingType::wholeNumber,
         .value = &configSetting<&Config::idle_user_timeout>},
        {.key = "gatecrash_level",
         .type = SettingType::custom,
         .value = &configSetting<&Config::gatecrash_level>,
         .read =
             [](Server& s, const std::string& value) {
                 // No fault is returned, as levelNamed has already logged the complaint. The ranks
                 // have to be loaded before this runs, or no name can be found.
                 s.config.gatecrash_level =
                     levelNamed(s, value, highestLevel(s), "~FRBad rank given for gatecrash level");
                 return SettingRead{};
             }},
        // Matched as written: "min" is no swear ban.
        {.key = "swear_ban",
         .type = SettingType::choice,
         .value = &configSetting<&Config::swear_ban>,
         .choices = {{"MIN", 1}, {"MAX", 2}},
         .caseSensitive = true},
        // Two spellings of one value; only this one takes a rank past the highest.
        {.key = "timeout_max_level",
         .type = SettingType::custom,
         .value = &configSetting<&Config::timeout_level>,
         .read =
             [](Server& s, const std::string& value) {
                 // With a highest level of 5, an unknown name gives 6 here without a word, while
                 // max_timeout_level gives 5 and complains. Both write timeout_level, so when the
                 // file has both keys the later line wins.
                 s.config.timeout_level = levelNamed(s, value, highestLevel(s) + 1, nullptr);
                 return SettingRead{};
             }},
        {.key = "max_timeout_level",
         .type = SettingType::custom,
         .value = &configSetting<&Config::timeout_level>,
         .read =
             [](Server& s, const std::string& value) {
                 s.config.timeout_level = levelNamed(s, value, highestLevel(s),
                                                     "~FRBad rank given for max timeout level");
                 return SettingRead{};
             },
         .alias = true},
        {.key = "site_at_startup",
         .type = SettingType::yesNo,
         .value = &configSetting<&Config::site_at_startup>,
         .reload = SettingReload::atRestart},
        {.key = "password_cost", .value = &configSetting<&Config::password_cost>},
    };
}

// The command line as the talker reads it, up to its first empty word.
struct CommandLine {
    bool reboot = false, systray = false;
    std::array<int, 3> ports = {-1, -1, -1}; // by listener; -1 not given
    std::vector<std::string> unknown;        // words the talker does not know
    std::string fault;                       // a port flag without a port number
};

CommandLine readCommandLine(const std::vector<std::string>& arguments) {
    CommandLine read;
    if (arguments.empty()) return read;
    std::string line;
    // Joining the arguments and splitting them again lets one argument count as several words:
    // "-port 2000" passed whole is read as a flag and its number.
    for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + a;
    const auto words = splitWordsOf(line);
    for (std::size_t i = 0; i < words.size() && !words[i].empty(); ++i) {
        const std::string& w = words[i];
        const int listener = w == "-port"       ? telnetListener
                             : w == "-netport"  ? netlinkListener
                             : w == "-httpport" ? webListener
                                                : -1;
        if (w == "-reboot") {
            read.reboot = true;
        } else if (w == "-systray") {
            read.systray = true;
        } else if (listener >= 0) {
            // The word after a port flag is taken as its number whatever it looks like, so "-port
            // -reboot" is a fault and no reboot is noted.
            const std::string next = i + 1 < words.size() ? words[i + 1] : "";
            if (next.empty()) {
                read.fault = w + " needs a port number";
                return read;
            }
            auto n = isNumber(next) ? portNumber(next) : std::nullopt;
            // portNumber cuts off a fraction, so the result is compared with what was written:
            // 80.5 comes back as 80 and is refused. The fault ends the reading, but what was read
            // before it stays in the result.
            if (!n || *n != leadingNumber(next)) {
                read.fault = w + " " + next + " is not a port number (0 to 65535)";
                return read;
            }
            read.ports[listener] = *n;
            ++i;
        } else if (w != "-minimize" && w != "-headless") {
            read.unknown.push_back(w);
        }
    }
    return read;
}

} // namespace

// Needs no Server and changes nothing. It shares its reader with parseArguments, so both agree on
// what is a fault.
std::string commandLineFault(const std::vector<std::string>& arguments) {
    return readCommandLine(arguments).fault;
}

// Applies what was read even when there is a fault: ports given before the bad flag are stored and
// unknown words reported, and only then is the fault logged and shown and the step fails.
bool parseArguments(Server& s) {
    setStatus(s, "Parsing command line arguments");
    const CommandLine read = readCommandLine(s.arguments);
    if (read.reboot) s.rebootStart = true;
    if (read.reboot || read.systray) s.noSplash = true;
    for (int listener = telnetListener; listener <= webListener; ++listener) {
        if (read.ports[listener] < 0) continue;
        // Stored twice because the file may overwrite config; portArguments keeps the number as
        // given for reportOverriddenPorts.
        configPort(s, listener) = read.ports[listener];
        s.portArguments[listener] = read.ports[listener];
    }
    for (const std::string& flag : read.unknown) reportUnknownFlag(s, flag);
    if (read.fault.empty()) return true;
    logEvent(s, "~FR" + read.fault);
    if (s.platform.console) s.platform.console->messageBox(read.fault, "Fenmarrow - Error");
    return false;
}

void loadSystem(Server& s) {
    setStatus(s, "Loading system configuration script");
    readSettingsFile(s);
}

void reportPorts(Server& s, int listener, int port) {
    SocketLayer* sockets = s.platform.sockets;
    if (!sockets) return;
    // Taken before the listener is closed, while the port is still known; -1 means there is no
    // open port to go back to.
    const int oldPort = sockets->isListening(listener) ? sockets->listenerPort(listener) : -1;
    if (sockets->listenerPort(listener) != port) {
        const char* what = listener == telnetListener    ? "Redirecting main port to "
                           : listener == netlinkListener ? "Redirecting Netlink port to "
                           : listener == webListener     ? "Redirecting HTTP port to "
                           : listener == tlsListener     ? "Redirecting TLS port to "
                                                         : "Redirecting HTTPS port to ";
        logEvent(s, what + std::to_string(port));
        if (listener == telnetListener && s.platform.console)
            s.platform.console->title("Fenmarrow - " + std::to_string(port));
    }
    sockets->closeListener(listener);
    if (listenOn(s, listener, port)) return;
    // Built before the old port is tried, so that listenError still speaks of the port asked for.
    std::string failure = std::string("~FR") + listenerNames[listener] + " could not listen on " +
                          listenFailure(s, listener, port);
    // A move onto a port that cannot be had must not take the service down.
    if (oldPort >= 0 && oldPort != port && listenOn(s, listener, oldPort)) {
        // Puts the setting back in step with the listener: with 2000 open and 3000 taken,
        // main_port becomes 2000 again. When old and new are the same port there is no second try,
        // because that port has just failed.
        configPort(s, listener) = oldPort;
        failure += "; it stays on port " + std::to_string(oldPort);
    }
    logEvent(s, failure);
}

void loadLoginScreen(Server& s) {
    setStatus(s, "Loading logon screen");
    s.loginScreen.clear();
    if (auto lines = readLines(dataPath(s, "Misc/Login Screen.S"))) {
        for (const std::string& line : *lines) s.loginScreen += line + "\r\n";
    } else {
        // Stands in only for a file that cannot be read; one that gives no lines leaves the screen
        // empty.
        s.loginScreen = "There is no MOTD.\r\n\r\n";
    }
    s.loginScreenRendered = renderColours(s.loginScreen);
}

namespace {

std::string certificatePath(const Server& s, const std::string& setting) {
    return !setting.empty() && setting[0] == '/' ? setting : dataPath(s, setting);
}

} // namespace

// True means there is a certificate to serve with, not that this call loaded one: after a failed
// reload the earlier fingerprint is still set, so the answer stays true. At the first load the
// fingerprint is empty and a failure gives false.
bool loadCertificate(Server& s) {
    SocketLayer* sockets = s.platform.sockets;
    const std::string host = sockets->localHostName();
    const TlsCertificateInfo info = sockets->useCertificate(
        certificatePath(s, s.config.tls_certificate), certificatePath(s, s.config.tls_key), host);
    if (!info.loaded) {
        logEvent(s, "~FRThe TLS certificate could not be loaded: " + info.error +
                        (s.tlsFingerprint.empty() ? "" : "; the one loaded before serves on"));
        return !s.tlsFingerprint.empty();
    }
    if (info.created)
        logEvent(s, "Made a self-signed TLS certificate for " + host + " in " +
                        s.config.tls_certificate + " and " + s.config.tls_key);
    // Compared before the new fingerprint is stored, so that a reload of the same certificate logs
    // nothing.
    if (info.fingerprint != s.tlsFingerprint)
        logEvent(s, "TLS certificate " + s.config.tls_certificate + ": " + info.fingerprint);
    s.tlsFingerprint = info.fingerprint;
    return true;
}

// The main and Netlink sockets have to open or the step fails; the HTTP and TLS ones come after
// them and may fail with only a log line.
bool loadSockets(Server& s) {
    setStatus(s, "Loading sockets");
    SocketLayer* sockets = s.platform.sockets;
    Console* console = s.platform.console;
    if (s.config.site_at_startup) {
        const std::string address = sockets->localAddress();
        if (!address.empty())
            logEvent(s, "My IP address is " + address + "~FB [~RS" + sockets->localHostName() +
                            "~FB]");
        else
            logEvent(s, "~FRWARNING: Unable to retrieve local ip address");
    }
    if (!openListener(s, telnetListener, s.config.main_port)) {
        if (console)
            console->messageBox("The main socket is in use by another application or instance "
                                "of Fenmarrow. Configure the sockets correctly using Fenmarrow "
                                "Tools. (" +
                                    listenFailure(s, telnetListener, s.config.main_port) + ")",
                                "Fenmarrow - Error");
        return false;
    }
    logEvent(s, "Main socket initialized and listening on port ~FG" +
                    std::to_string(sockets->listenerPort(telnetListener)));
    if (!openListener(s, netlinkListener, s.config.netlink_port)) {
        if (console)
            console->messageBox("The netlink socket is in use by another application or "
                                "instance of Fenmarrow. Configure the sockets correctly using "
                                "Fenmarrow Tools. (" +
                                    listenFailure(s, netlinkListener, s.config.netlink_port) + ")",
                                "Fenmarrow - Error");
        // The main socket is open by now; left so, it would go on listening for a server that did
        // not start.
        sockets->closeListener(telnetListener);
        return false;
    }
    logEvent(s, "Netlink socket initialized and listening on port ~FG" +
                    std::to_string(sockets->listenerPort(netlinkListener)));
    if (openListener(s, webListener, s.config.http_port))
        logEvent(s, "HTTP server initialized and listening on port ~FG" +
                        std::to_string(sockets->listenerPort(webListener)));
    // Like the web port, the TLS ports are not needed to run: a failure is logged.
    const bool tls = loadCertificate(s);
    for (int listener : {tlsListener, httpsListener}) {
        // A negative port leaves the listener closed. portRow refuses negative numbers, so such a
        // port does not come from the file.
        if (configPort(s, listener) < 0) continue;
        if (!tls) {
            logEvent(s, std::string("~FR") + listenerNames[listener] +
                            " not opened: the talker has no TLS certificate");
        } else if (openListener(s, listener, configPort(s, listener))) {
            logEvent(s, std::string(listenerNames[listener]) +
                            " initialized and listening on port ~FG" +
                            std::to_string(sockets->listenerPort(listener)));
        }
    }
    if (console)
        console->title("Fenmarrow - " + std::to_string(sockets->listenerPort(telnetListener)));
    return true;
}

namespace {

// The core's own steps, ahead of the features' steps of the same phase.
void addCoreSteps(Server& s) {
    // Inserts at the front of the phase, so two core steps given to one phase would run in the
    // reverse order of these calls; here each phase gets one.
    auto first = [&s](StartupPhase phase, std::string name, std::function<bool(Server&)> run) {
        auto& steps = s.hooks.startup[phase];
        steps.insert(steps.begin(), {std::move(name), std::move(run)});
    };
    first(startRanks, "ranks", loadRanks);
    first(startArguments, "command line", parseArguments);
    first(startSettings, "settings", [](Server& s) {
        // Defaults go in before the file is read, so that its lines can replace them. Gatecrashing
        // starts as allowed only with more than one rank, so the ranks have to be loaded by now.
        s.config.allow_gatecrashing = s.rankNames.size() > 1;
        s.config.idle_user_timeout = 15;
        loadSystem(s);
        reportOverriddenPorts(s);
        return true;
    });
    first(startColours, "colours", [](Server& s) {
        setStatus(s, "Loading colors");
        loadGlobals(s);
        return true;
    });
    first(startRooms, "rooms", loadRooms);
    first(startCommands, "commands", [](Server& s) {
        loadCommands(s);
        registerRoomCommands(s);
        return true;
    });
    first(startLoginScreen, "login screen", [](Server& s) {
        loadLoginScreen(s);
        return true;
    });
    first(startSwears, "swears", [](Server& s) {
        loadSwears(s);
        return true;
    });
    first(startListeners, "listeners", loadSockets);
}

} // namespace

void addCoreHooks(Server& s) {
    if (s.hooks.coreAdded) return;
    s.hooks.coreAdded = true;
    SettingTable& settings = settingTable(s);
    std::vector<SettingRow> core = coreSettings();
    // Put in front of rows the features may already have declared: the core's come first in a
    // reload's list, and rowOf finds the core's row if a key is declared twice. The guard above
    // keeps a second call from adding them again.
    settings.rows.insert(settings.rows.begin(), core.begin(), core.end());
    settings.moveListener = reportPorts;
    addCoreSteps(s);
    addCoreTicks(s);
    addCoreCloseDown(s);
}

bool startServer(Server& s) {
    // While this is set readRow stores ports without moving listeners, since loadSockets opens
    // them later in the startup.
    s.booting = true;
    // Slots count from 1, so three entries make two slots and an entry 0 that the slot loops pass
    // over.
    s.users.assign(3, UserSlot{});
    s.config.maxUsers = 100;
    addCoreHooks(s);
    if (s.platform.sockets) {
        s.socketEvents = std::make_unique<ServerEvents>(s);
        s.platform.sockets->setEvents(s.socketEvents.get());
    }
    if (!fileExists(dataPath(s, "fenmarrow.s"))) {
        runStartupPhase(s, startInstall);
        // The install phase's own result is not used; whether the settings file now exists decides
        // if the start goes on.
        if (!fileExists(dataPath(s, "fenmarrow.s"))) {
            logEvent(s, "Fenmarrow was unable to boot properly");
            return false;
        }
    }
    logEvent(s, "Server is booting");
    removeStrayTempFiles(s);
    sizeSlots(s, false, false);
    // Later phases build on earlier ones: the settings look up rank names, and the listeners need
    // the ports the settings left.
    for (int phase = startRanks; phase < startPhaseCount; ++phase)
        if (!runStartupPhase(s, static_cast<StartupPhase>(phase))) return false;
    // Done after the phases because resetSlot puts the main room's name into each slot, and the
    // rooms are loaded only by then.
    for (UserSlot& u : s.users) resetSlot(s, u, true);
    s.startedAt = static_cast<double>(std::time(nullptr));
    setStatus(s, s.config.talker_name + " is ready");
    s.booting = false;
    return true;
}
