// The minute tick: trimming the slot table, idle and login timeouts, time on,
// then whatever the features hook into it.
#pragma once

struct Server;

// Puts the core's own steps ahead of the features' steps of each phase.
void addCoreTicks(Server& s);
void heartbeat(Server& s);
