#include "core/reload.h"

#include <string>

#include "core/output.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/startup.h"

void reloadSettings(Server& s) {
    const auto before = shownSettings(s);
    loadSystem(s);
    const auto after = shownSettings(s);
    std::string changes;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].second == after[i].second) continue;
        if (!changes.empty()) changes += ", ";
        changes += before[i].first + " " + before[i].second + " -> " + after[i].second;
    }
    logEvent(s, "Settings reloaded: " + (changes.empty() ? "nothing changed" : changes));
    // A renewed certificate (certbot replaces the files, then sends SIGHUP)
    // serves the connections that come after; those open keep theirs.
    if (s.platform.sockets) loadCertificate(s);
}
