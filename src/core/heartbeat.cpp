#include "core/heartbeat.h"

#include <string>

#include "core/connection.h"
#include "core/login.h"
#include "core/output.h"
#include "core/server.h"
#include "core/slots.h"
#include "smtp/mailsender.h"
#include "web/web.h"

void heartbeat(Server& s) {
    sizeSlots(s, false, true);
    const int timeout = s.config.idle_user_timeout;
    const int level = s.config.timeout_level;
    for (int i = 1; i <= slotCount(s); ++i) {
        if (s.users[i].inUse && s.users[i].stage > stageRetype) {
            const bool subject = level > 0 && level >= s.users[i].rank;
            if (subject && s.users[i].idle == timeout) {
                sendTo(s, std::string(1, bell) + "~FYWake up before you are expunged~RS\r\n", i);
            } else if (subject && s.users[i].idle > timeout) {
                sendTo(s, "~FRTo the sea, from which ye came\r\n", i);
                dropConnection(s, i);
                continue;
            }
            if (i <= slotCount(s) && s.users[i].inUse && s.users[i].stage > stageRetype) {
                s.users[i].wasonfor += 60;
                s.users[i].totaltime += 60;
            }
        }
        if (i > slotCount(s) || !s.users[i].inUse) continue;
        ++s.users[i].idle;
        // The login time-out counts from the connect: stray bytes do not renew it.
        if (s.users[i].stage <= stageRetype && ++s.users[i].loginTicks >= loginTimeoutTicks) {
            sendTo(s, "Login timeout\r\n", i);
            disconnect(s, i);
        }
    }
    for (const NetlinkRecord& link : s.netlinks)
        if (link.socket > 0 && link.state >= linkOperational && s.platform.sockets)
            s.platform.sockets->write(link.socket, "KA\n");
    startMailDelivery(s);
    expireWebRequests(s);
    if (s.platform.console) s.platform.console->refreshTree("UD ");
}
