/*
 * Reads plugin descriptions into a fixed table and starts their programs on request. loadPlugins
 * rebuilds the table from nothing, then derives the menu from the entries that ask for one.
 * runPlugin takes an index into the table, not a menu position, and reports a failed start in the
 * status line.
 */
#include "console/plugins.h"

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

PluginTable& pluginTable(Server& s) {
    return featureState<PluginTable>(s);
}

void loadPlugins(Server& s) {
    setStatus(s, "Loading plugins");
    PluginTable& table = pluginTable(s);
    table = PluginTable{};
    int previous = 0;
    for (const std::string& file : listFiles(dataPath(s, "Plugins"), ".DPD")) {
        // With every entry taken, the one taken last is used again.
        int entry = previous;
        for (int i = 0; i < static_cast<int>(table.entries.size()); ++i)
            if (!table.entries[i].inUse) {
                entry = i;
                break;
            }
        previous = entry;
        Plugin& p = table.entries[entry];
        // Clears a reused entry, so values from the earlier description do not mix with the new
        // one. A description that cannot be read still occupies its entry, with empty fields.
        p = Plugin{};
        p.inUse = true;
        for (const std::string& line :
             readLines(dataPath(s, "Plugins/" + file)).value_or(std::vector<std::string>{})) {
            auto setting = parseSettingsLine(line);
            if (!setting) continue;
            const auto& [key, value] = *setting;
            if (key == "name")
                p.name = value;
            else if (key == "version")
                p.version = value;
            else if (key == "hooks")
                p.hooks = toLower(value);
            else if (key == "pointer")
                p.pointer = value;
        }
    }
    // The menu is built once the table is final, so an entry that was overwritten is listed only
    // once. menuPosition and menu point at each other: menu[menuPosition] is this entry.
    for (int i = 0; i < static_cast<int>(table.entries.size()); ++i) {
        Plugin& p = table.entries[i];
        if (!p.inUse || p.hooks.find("menu") == std::string::npos) continue;
        p.menuPosition = static_cast<int>(table.menu.size());
        table.menu.push_back(i);
    }
}

void runPlugin(Server& s, int entry) {
    PluginTable& table = pluginTable(s);
    if (entry < 0 || entry >= static_cast<int>(table.entries.size())) return;
    const Plugin& p = table.entries[entry];
    std::string pointer = replaceAll(p.pointer, "\\", "/");
    pointer.erase(0, pointer.find_first_not_of('/'));
    // A missing shell and an empty pointer count as failures, just like a refused start.
    const bool started = s.platform.shell && !pointer.empty() &&
                         s.platform.shell->start(dataPath(s, pointer), {}, dataPath(s, ""));
    if (!started) setStatus(s, "There was an error running the plugin \"" + p.name + "\"");
}
