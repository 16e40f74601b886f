/*
 * Keeps the slot table at a size that fits who is on and puts slots back to their starting values.
 * Slots count from 1, so the table holds one entry more than the target. After a change of size
 * sizeSlots clears the free slots through resetSlot.
 */
#include "core/slots.h"

#include <algorithm>
#include <random>

#include "core/server.h"
#include "rooms/roomtable.h"

void sizeSlots(Server& s, bool grow, bool shrink) {
    int n = slotCount(s);
    int highest = 0;
    bool gap = false;
    bool sawFree = false;
    for (int i = 1; i <= n; ++i) {
        if (s.users[i].inUse) {
            highest = i;
            if (sawFree) gap = true;
        } else {
            sawFree = true;
        }
    }
    int target = highest;
    // A free slot below the highest used one makes growth needless: slots 1 to 3 in use give 4,
    // while 1 and 3 in use give 3, because 2 is free.
    if (grow && highest > 0 && !gap) target = highest + 1;
    // A cap lowered by a settings reload stops growth but never cuts off a slot
    // that is in use.
    if (s.config.maxUsers >= 2 && target > s.config.maxUsers)
        target = std::max(s.config.maxUsers, highest);
    if (target < 2) target = 2;
    if (target == n) return;
    // Without shrink a smaller target leaves the table as long as it is, but the free slots are
    // still reset.
    if (shrink || n < target) s.users.resize(target + 1);
    for (int i = 1; i <= slotCount(s); ++i)
        if (!s.users[i].inUse) resetSlot(s, s.users[i], true);
}

std::int32_t newVerificationCode() {
    static std::random_device source;
    std::uniform_int_distribution<std::int32_t> digits(100000, 999999);
    return digits(source);
}

// Without full the name, the connection and the logon stage stay; with it the slot becomes free.
void resetSlot(Server& s, UserSlot& u, bool full) {
    u.afk = false;
    u.age = "Unknown";
    u.arrested = false;
    u.charecho = false;
    u.desc = "is new here";
    u.email = "Unset";
    u.enter_msg = "enters from the";
    u.exit_msg = "goes off to the";
    u.expires = true;
    u.gender = "Neither";
    u.icq = "Unset";
    u.idle = 0;
    u.input.clear();
    u.invites.clear();
    u.lastsite = "Nobody knows";
    u.listening = true;
    u.logins = 0;
    u.muzzled = false;
    u.remote = false;
    u.lastLine.clear();
    u.pager = 32;
    u.rank = 1;
    u.room = mainRoomName(s);
    u.verification_code = newVerificationCode();
    u.wasonfor = 0;
    u.unread = false;
    u.homepage = "Unset";
    u.visible = true;
    u.afterCR = false;
    if (full) {
        u.totaltime = 0;
        u.stage = stageName;
        u.inUse = false;
        u.name.clear();
        u.socketOpen = false;
        u.conn = -1;
        u.connHandle = {};
        u.hashing = false;
        u.heldLines.clear();
        u.loginTicks = 0;
        u.failedLogons = 0;
        u.telnet.reset();
        u.compressing = false;
        u.adapted = false;
        u.dead = false;
        u.editLines.clear();
        u.mailLines.clear();
        u.profile.clear();
    }
}
