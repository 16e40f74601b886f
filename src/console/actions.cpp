/*
 * Carries out the operator's console actions on the server state. Callers pass a slot, a row, a
 * name or a position; the functions look up the target, call the routines the rest of the server
 * uses, and report mostly through the status line. Running a staff command and paging a stored
 * user both wipe and refill slot 0, so nothing kept there outlasts either call. The pager,
 * sockets, shell and console are optional, and each is tested for null before use.
 */
#include "console/actions.h"

#include "accounts/ranks.h"
#include "accounts/userfile.h"
#include "commands/figlet.h"
#include "console/pages.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/reload.h"
#include "core/server.h"
#include "core/shutdown.h"
#include "core/startup.h"
#include "core/swearfilter.h"
#include "core/text.h"
#include "netlink/links.h"
#include "rooms/roomtable.h"

namespace {

const char* const administrator = "A server administrator";

// Slot 0 becomes the operator, above every rank, and the command runs as if
// he had typed it; replies to him go nowhere.
void runAsAdministrator(Server& s, const std::string& command, const std::string& name) {
    // Without slot 0 there is nobody to run the command as.
    if (s.users.empty()) return;
    s.users[0] = UserSlot{};
    s.users[0].name = administrator;
    s.users[0].rank = 999;
    s.users[0].lastLine = command + " " + name;
    runCommand(s, command, 0, name);
}

// The outcome arrives through a callback. The lambda holds its own copy of the name but only a
// reference to the server, so the server must outlive any page still waiting for an answer. With
// no pager, or a number of 0 or less, failure is reported at once.
void reportPage(Server& s, const std::string& icq, const std::string& name) {
    const long number = static_cast<long>(leadingNumber(icq));
    auto report = [&s, shown = properCase(name)](bool accepted) {
        setStatus(s, accepted ? "Sending an ICQ message to " + shown
                              : "Can't send message. ICQ is not available.");
    };
    if (!s.platform.pager || number <= 0) return report(false);
    s.platform.pager->page(std::to_string(number), report);
}

} // namespace

// The search starts at slot 1, which leaves 0 free to mean that no slot matches the row.
int slotOfRow(const Server& s, int row) {
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].listIndex == row) return i;
    return 0;
}

bool canPage(const std::string& icq) {
    return leadingNumber(icq) > 0;
}

// A slot out of range, not in use or still logging in keeps the defaults, which offer only the
// kill item. Promote also needs a rank below the highest level, demote a rank above 0.
OnlinePopup onlinePopup(const Server& s, int slot) {
    OnlinePopup p;
    if (slot < 1 || slot > slotCount(s)) return p;
    const UserSlot& u = s.users[slot];
    const bool on = u.inUse && u.stage > stageRetype;
    p.info = p.pickle = on;
    p.promote = on && u.rank < highestLevel(s);
    p.demote = on && u.rank > 0;
    p.icq = on && canPage(u.icq);
    return p;
}

void killFromConsole(Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s) || !s.users[slot].inUse) return;
    // Copied first: the notice may find the connection dead and free the slot.
    const UserSlot u = s.users[slot];
    // Looked up before the notice is sent, while the connection can still be asked for its
    // address.
    const std::string address =
        u.conn >= 0 && s.platform.sockets ? s.platform.sockets->peerAddress(u.conn) : "";
    sendTo(s, "\r\n~LI~BR~FWYou have been removed by the server administrators.~RS\r\n", slot);
    // A local user who has finished logging in gets a log entry and a room notice, an unfinished
    // login gets a log entry with its address, and a remote user gets neither here.
    if (!u.remote && u.stage > stageRetype) {
        logEvent(s, "A server administrator has killed ~FB" + u.name);
        writeRoom(s, u.room, u.name + " has been removed by a server administrator\r\n");
    } else if (!u.remote) {
        logEvent(s, "An administrator removed a login ~FB[~RS" + address + "~FB]");
    }
    // The serial copied earlier shows whether the slot still holds the same connection. Without
    // this test, a slot freed during the notice could be disconnected again, or a newcomer in it
    // thrown out.
    if (sameConnection(s, slot, u.serial)) disconnect(s, slot, LeaveReason::removedByStaff);
}

void promoteFromConsole(Server& s, const std::string& name) {
    runAsAdministrator(s, "promote", name);
}

void demoteFromConsole(Server& s, const std::string& name) {
    runAsAdministrator(s, "demote", name);
}

void sendPickle(Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s)) return;
    setStatus(s, "Sending a pickle to " + s.users[slot].name);
    sendTo(s, "~OL~FGA server administrator has sent you a pickle\r\n", slot);
}

void pageSlot(Server& s, int slot) {
    if (slot < 1 || slot > slotCount(s)) return;
    reportPage(s, s.users[slot].icq, s.users[slot].name);
}

void pageStoredUser(Server& s, const std::string& name) {
    s.users[0] = UserSlot{};
    s.users[0].name = name;
    if (!loadUser(s, 0, true)) return;
    reportPage(s, s.users[0].icq, s.users[0].name);
}

void eraseAccount(Server& s, const std::string& name) {
    // An unknown name or a logged-on user is left alone, without any message.
    if (!userExists(s, name) || isOnline(s, name)) return;
    deleteUser(s, name, true);
    logEvent(s, "A server administrator erased the account of ~FB" + name);
}

// The index is used unchecked, so it must name an existing link. States other than down and
// operational give "Abort".
std::string linkActionCaption(const Server& s, int index) {
    const int state = netlinks(s)[index].state;
    return state == linkDown ? "Connect" : state == linkOperational ? "Disconnect" : "Abort";
}

void linkAction(Server& s, const std::string& name) {
    const int index = netlinkIndex(s, name);
    if (index < 0) return setStatus(s, "That Netlink was not found");
    const NetlinkRecord& link = netlinks(s)[index];
    if (link.state == linkDown)
        connectLink(s, index);
    else if (link.linkSocket > 0)
        closeLink(s, link.linkSocket);
    if (s.platform.console) s.platform.console->refreshTree("NETLINKS");
}

void reloadItem(Server& s, int position) {
    switch (position) {
    case 0:
        // The table's startup phase also lets every feature set its handlers.
        runStartupPhase(s, startCommands);
        setStatus(s, "Commands reloaded");
        break;
    case 1:
        loadFigletList(s);
        setStatus(s, "Figlet fonts reloaded");
        break;
    case 2:
        loadLoginScreen(s);
        setStatus(s, "Login screen reloaded");
        break;
    case 3:
        // The success message is set only if the load worked, so a failure does not show as a
        // reload.
        if (loadNetlinks(s)) setStatus(s, "Netlinks reloaded");
        break;
    case 4:
        loadRooms(s);
        setStatus(s, "Rooms reloaded");
        break;
    case 5:
        reloadSettings(s);
        setStatus(s, "Settings reloaded");
        break;
    case 6:
        loadSwears(s);
        setStatus(s, "Swears reloaded");
        break;
    default:
        break;
    }
}

void fullReload(Server& s) {
    for (int position = 0; position <= 6; ++position) reloadItem(s, position);
    // Replaces the messages of the single items. The talker name is read after the settings were
    // reloaded at position 5.
    setStatus(s, s.config.talker_name + " reloaded");
}

void rebootFromConsole(Server& s) {
    // Set before closeDown, which takes no mode of its own. The room is told before the close as
    // well. The numbers 3 and 4 match those of the shutdown and reboot commands.
    s.shutdownMode = 4;
    writeRoom(s, "", "~BR~FWSYSTEM: Reboot Initiated\r\n");
    closeDown(s);
}

void shutdownFromConsole(Server& s) {
    s.shutdownMode = 3;
    writeRoom(s, "", "~BR~FWSYSTEM: Shutdown Initiated\r\n");
    closeDown(s);
}

void exitFromConsole(Server& s) {
    // Unlike the two functions above, it leaves shutdownMode as it stands and sends the room no
    // notice.
    closeDown(s);
}

void broadcastFromConsole(Server& s, const std::string& text) {
    // Empty text sends nothing to the room, though the status line below is still set.
    if (!text.empty()) writeRoom(s, "", "\a~OL~FW~BR BROADCAST FROM SERVER: " + text + " ~RS\r\n");
    setStatus(s, "Broadcasting: \"" + text + "\"");
}

// Switching off keeps nothing of the old log, not even the line saying so.
void toggleLogging(Server& s) {
    if (s.logging) {
        clearLog(s);
        s.logging = false;
        logEvent(s, "The system logbook has been ~FRdisabled");
    } else {
        // Switched on before the event is logged, so that logEvent already finds logging enabled.
        s.logging = true;
        logEvent(s, "The system logbook is now ~FGenabled");
    }
}

void clearLog(Server& s) {
    // Blank entries are what the syslog command skips, so a cleared book reads as empty.
    s.logbook.fill("");
    s.logbookPos = 0;
    setStatus(s, "System logbook erased");
    if (s.platform.console) s.platform.console->refreshTree("SYSLOG");
}

void chooseFigletFromConsole(Server& s, int entry) {
    chooseFiglet(s, entry);
}

void editConfiguration(Server& s) {
    if (s.platform.shell) s.platform.shell->start("xdg-open", {dataPath(s, "fenmarrow.s")}, s.dir);
}

bool startProgram(Server& s, const std::string& relative) {
    const std::string path = dataPath(s, relative);
    // False when the file is missing, when there is no shell, or when the shell's start fails; the
    // file is tested first.
    return fileExists(path) && s.platform.shell && s.platform.shell->start(path, {}, s.dir);
}
