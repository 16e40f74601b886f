// What the operator does from the console window. Each action is a plain
// function over the server that calls what the staff commands, the heartbeat
// and the close-down call; the window only picks the target.
#pragma once

#include <string>

struct Server;

// The slot shown in a row of the connections list, 0 when none.
int slotOfRow(const Server& s, int row);

// What the connected-user pop-up offers for a slot.
struct OnlinePopup {
    bool info = false, pickle = false, promote = false, demote = false, icq = false;
    bool kill = true;
};
OnlinePopup onlinePopup(const Server& s, int slot);
// The stored-user pop-up's "ICQ Message": only for a number above 0.
bool canPage(const std::string& icq);

void killFromConsole(Server& s, int slot);
// Runs the staff command on behalf of "A server administrator" from slot 0.
void promoteFromConsole(Server& s, const std::string& name);
void demoteFromConsole(Server& s, const std::string& name);
void sendPickle(Server& s, int slot);
// ICQ paging of a logged-on slot, or of the stored account of that name.
void pageSlot(Server& s, int slot);
void pageStoredUser(Server& s, const std::string& name);
void eraseAccount(Server& s, const std::string& name);
// Connect when Down, otherwise close: the caption is "Connect", "Disconnect"
// or "Abort" by the link's state.
std::string linkActionCaption(const Server& s, int index);
void linkAction(Server& s, const std::string& name);

// The reload items by position: 0 commands, 1 figlet fonts, 2 login screen,
// 3 netlinks, 4 rooms, 5 settings, 6 swears.
void reloadItem(Server& s, int position);
void fullReload(Server& s);
void rebootFromConsole(Server& s);
void shutdownFromConsole(Server& s);
void exitFromConsole(Server& s);
void broadcastFromConsole(Server& s, const std::string& text);
void toggleLogging(Server& s);
void clearLog(Server& s);
void chooseFigletFromConsole(Server& s, int entry);
// Opens fenmarrow.s in the desktop's editor.
void editConfiguration(Server& s);
// Starts a program below the program directory ("Plugins/Tools/tools.exe").
bool startProgram(Server& s, const std::string& relative);
