// The console feature's steps: patches and plugins at startup, the activity
// graph's minutes, and the window's startup steps when there is a window.
#include "console/console.h"

#include "console/consoleview.h"
#include "console/grapher.h"
#include "console/patcher.h"
#include "console/plugins.h"
#include "core/hooks.h"
#include "core/server.h"
#include "core/settings.h"

namespace {

// Per-server state that holds the console's window: null until setConsoleView stores one, and null
// again once the window takes itself back.
struct ViewHolder {
    ConsoleView* view = nullptr;
};

// Runs f on the window when one is set and does nothing otherwise, so the steps below also serve a
// server without a window.
template <class F> void tellView(Server& s, F f) {
    if (ConsoleView* view = consoleView(s)) f(*view);
}

} // namespace

ConsoleView* consoleView(const Server& s) {
    // A const lookup: a server whose holder was never made counts as having no window.
    const ViewHolder* holder = findFeatureState<ViewHolder>(s);
    return holder ? holder->view : nullptr;
}

void setConsoleView(Server& s, ConsoleView* view) {
    featureState<ViewHolder>(s).view = view;
}

void registerConsole(Server& s) {
    declareSettings(s,
                    {
                        {.key = "no_splashscreen",
                         .type = SettingType::custom,
                         .value = &settingOf<ConsoleSettings, &ConsoleSettings::no_splashscreen>,
                         .reload = SettingReload::atRestart,
                         // A start that skips the splash anyway leaves the setting as it is.
                         .read =
                             [](Server& s, const std::string& value) {
                                 return readYesNo(featureState<ConsoleSettings>(s).no_splashscreen,
                                                  value, !s.noSplash);
                             }},
                        {.key = "pager_command",
                         .type = SettingType::text,
                         .value = &settingOf<ConsoleSettings, &ConsoleSettings::pager_command>},
                    });
    addStartupStep(s, startInstall, "first-run install", [](Server& s) {
        runPatchScript(s, "\\master.ap");
        // True marks the first-run install: the window closes its patch window but shows no
        // splash. The pending-patches step sends false, which may bring the splash up.
        tellView(s, [](ConsoleView& v) { v.patchesDone(true); });
        return true;
    });
    addStartupStep(s, startPatches, "pending patches", [](Server& s) {
        installPendingPatches(s);
        tellView(s, [](ConsoleView& v) { v.patchesDone(false); });
        return true;
    });
    addStartupStep(s, startPatches, "plugins", [](Server& s) {
        loadPlugins(s);
        return true;
    });
    addStartupStep(s, startGraph, "activity graph", [](Server& s) {
        // Cleared before the window is told, so that the redraw starts from the fresh state.
        resetGraph(graphState(s));
        tellView(s, [](ConsoleView& v) { v.graphChanged(); });
        return true;
    });
    addStartupStep(s, startTree, "console tree", [](Server& s) {
        // The window builds its tree and picks an entry here; that entry's page is brought up
        // later, by startupDone.
        tellView(s, [](ConsoleView& v) { v.treeReady(); });
        return true;
    });
    addStartupStep(s, startAutoLinks, "console ready", [](Server& s) {
        tellView(s, [](ConsoleView& v) { v.startupDone(); });
        return true;
    });
    addTickStep(s, tickGraph, "activity graph", [](Server& s) {
        // The minute is closed first, so the redraw that follows works on the updated state.
        closeGraphMinute(s);
        tellView(s, [](ConsoleView& v) { v.graphChanged(); });
    });
}
