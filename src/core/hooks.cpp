/*
 * Fills the lists of steps the core runs, runs the startup ones, and keeps the record of which
 * feature owns a connection. Tick and close-down steps cannot fail, so they are wrapped to return
 * true; a startup step's own answer is kept.
 */
#include "core/hooks.h"

#include "core/server.h"

void addStartupStep(Server& s, StartupPhase phase, std::string name,
                    std::function<bool(Server&)> run) {
    s.hooks.startup[phase].push_back({std::move(name), std::move(run)});
}

void addTickStep(Server& s, TickPhase phase, std::string name, std::function<void(Server&)> run) {
    s.hooks.tick[phase].push_back({std::move(name), [run = std::move(run)](Server& server) {
                                       run(server);
                                       return true;
                                   }});
}

void addCloseDownStep(Server& s, CloseDownPhase phase, std::string name,
                      std::function<void(Server&)> run) {
    s.hooks.closeDown[phase].push_back({std::move(name), [run = std::move(run)](Server& server) {
                                            run(server);
                                            return true;
                                        }});
}

bool runStartupPhase(Server& s, StartupPhase phase) {
    // A step may add steps (a reload registering handlers), so walk by index.
    for (std::size_t i = 0; i < s.hooks.startup[phase].size(); ++i) {
        // Copied, since a step that adds steps may move the vector's contents while it runs.
        const auto run = s.hooks.startup[phase][i].run;
        // The first false ends the phase; later steps are not run.
        if (!run(s)) return false;
    }
    return true;
}

void notify(Server& s, const std::vector<SlotNotice>& notices, int slot) {
    for (const SlotNotice& notice : notices) notice(s, slot);
}

// Stores the position in the connections list, so entries must not be reordered afterwards. An
// unknown name records nothing.
void ownConnection(Server& s, int conn, std::string_view owner) {
    const auto& all = s.hooks.connections;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name == owner) s.connOwner[conn] = static_cast<int>(i);
}

void releaseConnection(Server& s, int conn) {
    // Forgotten before the release, so a later connection with the same number does not inherit
    // this owner.
    s.connOwner.erase(conn);
    if (s.platform.sockets) s.platform.sockets->release(conn);
}
