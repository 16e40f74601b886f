/*
 * Counts down to a shutdown or a reboot and then closes the server. The event loop's timer drives
 * shutdownStep, which warns the users and calls closeDown at the end; closeDown runs the
 * registered steps, settles the stores and quits the loop. shutdownMode carries the choice to the
 * end: 4 asks for a reboot, 3 is worded as a shutdown.
 */
#include "core/shutdown.h"

#include <string>

#include "core/connection.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"

void startCountdown(Server& s) {
    if (s.platform.loop) s.platform.loop->setShutdownTimer(true);
}

void cancelCountdown(Server& s) {
    if (s.platform.loop) s.platform.loop->setShutdownTimer(false);
    s.shutdownCountdown = 0;
    s.shutdownMode = 0;
}

void shutdownStep(Server& s) {
    const std::string word = s.shutdownMode == 3 ? "Shutting down" : "Rebooting";
    const int c = s.shutdownCountdown;
    const int r = --s.shutdownCountdown;
    // r is the count after this step: from 11 it is 10 and is announced, from 1 it is 0 and the c
    // <= 1 branch below closes the server.
    if ((r >= 1 && r <= 10) || r == 30)
        writeRoom(s, "", "~BR~FWSYSTEM: " + word + " in " + std::to_string(r) + " seconds\r\n");
    if (r == 60) writeRoom(s, "", "~BR~FWSYSTEM: " + word + " in one minute\r\n");
    if (r == 3600) writeRoom(s, "", "~BR~FWSYSTEM: " + word + " in one hour\r\n");
    // Those the warning found gone leave before the close-down, as themselves.
    closeDeadConnections(s);
    if (c <= 1) {
        writeRoom(s, "", "~BR~FWSYSTEM: " + word + " NOW!\r\n");
        closeDeadConnections(s);
        if (s.platform.loop) s.platform.loop->setShutdownTimer(false);
        closeDown(s);
    }
}

namespace {

void dropEveryone(Server& s) {
    SocketLayer* sockets = s.platform.sockets;
    for (int i = 1; i <= slotCount(s); ++i) {
        if (!s.users[i].inUse || !s.users[i].remote) continue;
        writeRoom(s, "", "~FM" + s.users[i].name + " drifts back across the ethers\r\n");
        disconnect(s, i, LeaveReason::closeDown);
    }
    writeRoom(s, "", "~BR~FKPROGRAM TERMINATING... SHUTTING DOWN NOW!\r\n");
    // Closed before the remaining users are dropped, so that none can connect here again
    // meanwhile.
    if (sockets && sockets->isListening(telnetListener)) sockets->closeListener(telnetListener);
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && isOnline(s, s.users[i].name))
            dropConnection(s, i, LeaveReason::closeDown);
}

} // namespace

void addCoreCloseDown(Server& s) {
    auto& steps = s.hooks.closeDown[closeUsers];
    steps.insert(steps.begin(), {"users", [](Server& server) {
                                     dropEveryone(server);
                                     return true;
                                 }});
}

void closeDown(Server& s) {
    // A step that leads back here would otherwise run all the steps again.
    if (s.closing) return;
    s.closing = true;
    for (auto& steps : s.hooks.closeDown)
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The function is copied and the steps are indexed, so that a step may add others to
            // its phase without destroying the one being run.
            const auto run = steps[i].run;
            run(s);
        }
    // Nothing of what the users leave may be lost to the exit or the reboot.
    retryStores(s);
    settleStores(s);
    reportStoreFailures(s);
    const bool reboot = s.shutdownMode == 4;
    if (reboot && s.platform.console) s.platform.console->title("Rebooting Fenmarrow");
    s.shutdownMode = 0;
    if (s.platform.loop) s.platform.loop->quit(reboot);
}
