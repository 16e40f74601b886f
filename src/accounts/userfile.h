// Accounts: the ".D" data file, the ".P" profile, the ".His" history, and the
// routines that load, save, create, test, delete and purge them.
#pragma once

#include <string>
#include <string_view>

#include "core/files.h"
#include <utility>

struct Server;
struct UserSlot;

// Told to a user whose account change did not reach the disk (a full disk);
// the write is kept and tried again.
inline constexpr const char* notSavedText =
    "Your change could not be saved; it will be tried again.";

// Users/<name in lower case><ext>; "" when the name is not letters only.
std::string userFilePath(const Server& s, std::string_view name, std::string_view ext);

// The ".D" text exactly as saveUser writes it (27 lines, no final line end).
std::string formatUserData(const UserSlot& u);
// Applies the lines of a ".D" file to a slot (tolerant: see the file rules).
void applyUserData(UserSlot& u, std::string_view fileText);

// Returns false when checkExists is set and there is no ".D" file.
bool loadUser(Server& s, int slot, bool checkExists);
std::string readPassword(const Server& s, std::string_view name);
// Queues the account for the file writer; false only for a name that is no
// account name. done hears whether the account is on disk (see storeFile).
bool saveUser(Server& s, const UserSlot& u, StoreDone done = {});
// Writes it before returning; false when it could not be written.
bool saveUserNow(Server& s, const UserSlot& u);
void createUser(Server& s, UserSlot& u, StoreDone done = {});
bool userExists(const Server& s, std::string_view name);
void deleteUser(Server& s, std::string_view name, bool refreshConsole);
// Deleted and kept counts.
std::pair<int, int> purgeUsers(Server& s);
void appendHistory(Server& s, std::string_view name, std::string_view text);
void markLogon(Server& s, UserSlot& u);

// Seconds written as a decimal number: whole numbers without a point.
std::string formatSeconds(double seconds);
