// File access below the program directory. Stored files are replaced through a
// temporary file, so a crash or a full disk never leaves half an account.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Server;

// The full path of a name below the program directory ("Users\bob.D" and
// "Users/bob.D" are the same file).
std::string dataPath(const Server& s, std::string_view relative);

bool fileExists(const std::string& path);
bool dirExists(const std::string& path);
// Users and Spool are made the owner's alone (0700).
bool makeDir(const std::string& path);
bool removeFile(const std::string& path);
// File names (not paths) in a folder whose names end with the suffix, compared
// without regard to case, sorted by name.
std::vector<std::string> listFiles(const std::string& dir, std::string_view suffix);

// The lines of a text, CR LF or LF line ends; a final line end makes no empty line.
std::vector<std::string> splitLines(std::string_view text);
// The lines of a text file, CR LF or LF line ends; nothing when it cannot be read.
std::optional<std::vector<std::string>> readLines(const std::string& path);
std::optional<std::string> readFile(const std::string& path);

// Replaces a file through a temporary file in the same folder, with an fsync
// before the rename; a failure leaves the old file as it was, and errno says
// why. Files in Users and Spool are the owner's alone (0600).
bool replaceFile(const std::string& path, std::string_view content);
// Appends to a file, creating it when absent; errno says why it failed.
bool appendToFile(const std::string& path, std::string_view content);
// The same, with a failure logged.
bool writeFileAtomic(Server& s, const std::string& path, std::string_view content);
bool appendFile(Server& s, const std::string& path, std::string_view content);

// Files written through the server's file writer when it has one (the running
// talker), at once otherwise. Reads see every write queued before them. A
// queued write answers true; its failure is logged later, and it is kept and
// tried again (retryStores) until it lands or a newer write makes it moot.
// done hears whether the file is on disk: at once without a writer, else on
// the event loop once the writer has it durable (deliverStores).
using StoreDone = std::function<void(bool ok)>;
bool storeFile(Server& s, const std::string& path, std::string content, StoreDone done = {});
void storeAppend(Server& s, const std::string& path, std::string content, StoreDone done = {});
void storeRemove(Server& s, const std::string& path);
std::optional<std::string> readStored(const Server& s, const std::string& path);
bool storedExists(const Server& s, const std::string& path);
// Waits for every queued write: before a close-down ends, or before a folder
// is listed.
void settleStores(const Server& s);
// Logs the writes that failed since the last look.
void reportStoreFailures(Server& s);
// Logs them and queues every kept failed write again.
void retryStores(Server& s);
// Runs the done callbacks of the writes that have finished.
void deliverStores(Server& s);
// Removes the temporary files that saves cut short by a crash left in the
// data folders, with a logbook line for each folder that had some.
void removeStrayTempFiles(Server& s);
