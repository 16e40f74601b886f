// The operator's settings reload (SIGHUP): fenmarrow.s read again, and the
// logbook told what it changed.
#pragma once

struct Server;

void reloadSettings(Server& s);
