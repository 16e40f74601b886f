// The minute tick: trimming the slot table, idle and login timeouts, time on.
#pragma once

struct Server;

void heartbeat(Server& s);
