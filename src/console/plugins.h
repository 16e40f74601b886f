// Plugins: outside programs described by Plugins/*.DPD that hang an item into
// the console's Plugins menu.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Server;

struct Plugin {
    std::string name;
    std::string version;
    std::string hooks;   // lower case
    std::string pointer; // the program, below the program directory
    bool inUse = false;
    int menuPosition = -1; // -1 without a menu item
};

struct PluginTable {
    std::array<Plugin, 21> entries;
    // Entries with a menu item, in the menu's order.
    std::vector<int> menu;
};

PluginTable& pluginTable(Server& s);
// Reads every description afresh, in name order.
void loadPlugins(Server& s);
// Starts the plugin's program through the shell; a failure is reported in the
// status line.
void runPlugin(Server& s, int entry);
