// The pages of the console's tree: plain colour-coded text for the viewer,
// built from the server's state alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Server;

struct ConsolePage {
    std::string title;
    std::string text;
};

// The entries of the console's tree, in the order they are shown.
struct TreeEntry {
    std::string text;
    std::string key; // upper case
    std::vector<TreeEntry> children;
};
std::vector<TreeEntry> buildConsoleTree(const Server& s);

// The help page of a root entry ("GRAPHER", "USER DATA", "USER HISTORIES",
// "NETLINKS"); nothing for other keys.
std::optional<ConsolePage> rootPage(const std::string& key);
// A logged-on user's record from his live slot, or a stored user's from slot 0.
std::string onlineUserPage(const Server& s, int slot);
std::string offlineUserPage(const Server& s);
std::string netlinkPage(const Server& s, int index);
std::string serverInfoPage(const Server& s);
std::string logbookPage(const Server& s);

// The page of a tree entry, as selecting it shows it: nothing when the entry
// names a user or history whose file is gone (the viewer keeps its page), or
// a graph series (the chart shows instead). A stored user is read into slot 0.
std::optional<ConsolePage> pageOf(Server& s, const std::string& key, const std::string& text);
// The table index of the netlink of that name, -1 when there is none.
int netlinkIndex(const Server& s, const std::string& name);
