/*
 * Runs the minute's work: failed writes are queued again, then the steps of each phase run in
 * phase order, with dead connections closed after every step. The core's steps are put into the
 * same lists as the features' steps, and walkUsers among them counts idle and login time and drops
 * those over the limit.
 */
#include "core/heartbeat.h"

#include <string>

#include "core/connection.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/login.h"
#include "core/output.h"
#include "core/server.h"
#include "core/slots.h"

namespace {

void walkUsers(Server& s) {
    const int timeout = s.config.idle_user_timeout;
    const int level = s.config.timeout_level;
    for (int i = 1; i <= slotCount(s); ++i) {
        if (s.users[i].inUse && s.users[i].stage > stageRetype) {
            // A level of 0 turns the idle time-out off; a level of 3 covers ranks up to 3.
            const bool subject = level > 0 && level >= s.users[i].rank;
            // With a timeout of 10, the tick that finds idle at 10 warns and then counts it to 11,
            // so the next tick drops the user unless idle was reset.
            if (subject && s.users[i].idle == timeout) {
                sendTo(s, std::string(1, bell) + "~FYWake up before you are expunged~RS\r\n", i);
            } else if (subject && s.users[i].idle > timeout) {
                sendTo(s, "~FRTo the sea, from which ye came\r\n", i);
                dropConnection(s, i, LeaveReason::idleTimeout);
                continue;
            }
            // Tested again because the slot may have changed during the sending above.
            if (i <= slotCount(s) && s.users[i].inUse && !s.users[i].dead &&
                s.users[i].stage > stageRetype) {
                s.users[i].wasonfor += 60;
                s.users[i].totaltime += 60;
            }
        }
        // A connection found dead keeps its slot until the step is done, untimed.
        if (i > slotCount(s) || !s.users[i].inUse || s.users[i].dead) continue;
        ++s.users[i].idle;
        // The login time-out counts from the connect: stray bytes do not renew it.
        if (s.users[i].stage <= stageRetype && ++s.users[i].loginTicks >= loginTimeoutTicks) {
            sendTo(s, "Login timeout\r\n", i);
            disconnect(s, i, LeaveReason::loginTimeout);
        }
    }
}

} // namespace

void addCoreTicks(Server& s) {
    // Inserts at the front, so call addCoreTicks after the features have registered if the core's
    // steps are to lead. The wrapper returns true because a HookStep must return a bool.
    auto first = [&s](TickPhase phase, std::string name, std::function<void(Server&)> run) {
        auto& steps = s.hooks.tick[phase];
        steps.insert(steps.begin(), {std::move(name), [run = std::move(run)](Server& server) {
                                         run(server);
                                         return true;
                                     }});
    };
    first(tickSlots, "trim slots", [](Server& s) { sizeSlots(s, false, true); });
    first(tickUsers, "users", walkUsers);
    first(tickTree, "user page", [](Server& s) {
        if (s.platform.console) s.platform.console->refreshTree("UD ");
    });
}

void heartbeat(Server& s) {
    // A write that failed (a full disk) gets another chance every minute.
    retryStores(s);
    for (auto& steps : s.hooks.tick)
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // A copy, so a step that adds to its own phase cannot destroy the function being run
            // when the vector grows.
            const auto run = steps[i].run;
            run(s);
            closeDeadConnections(s);
        }
}
