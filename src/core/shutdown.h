// The shutdown countdown and the close-down of the whole server.
#pragma once

struct Server;

// Puts the core's own steps ahead of the features' steps of each phase.
void addCoreCloseDown(Server& s);
void startCountdown(Server& s);
void cancelCountdown(Server& s);
// One second of the countdown.
void shutdownStep(Server& s);
// Tells everyone, drops and saves every logged-on user, and ends the event
// loop (asking for a restart when a reboot is under way).
void closeDown(Server& s);
