// Mailboxes and room message boards: their files, mail delivery and deletion.
#pragma once

#include <array>
#include <string>

struct Server;
struct MailJob;

// Messages a mailbox and a room's board hold at most (keys mailbox_max, board_max).
struct MailSettings {
    int mailbox_max = 200;
    int board_max = 100;
};

// Users/<name>.M; "" when the name is not letters only.
std::string mailboxPath(const Server& s, const std::string& name);
// Rooms/<room>.B.
std::string boardPath(const Server& s, const std::string& room);

// Whether a mailbox or board holds as many messages as its setting allows
// (mailbox_max, board_max); a full one takes no more.
bool messageFileFull(const Server& s, const std::string& path);
// What the writer of a mail to a full mailbox is told.
std::string fullMailboxText(const std::string& name);
// What the writer of a message on a full board is told.
inline constexpr const char* fullBoardText = "The message board is full.\r\n";

// Appends one message: the header naming the writer, the non-empty lines 1..15
// and an empty line. False when the file is full or could not be written.
bool appendMessage(Server& s, const std::string& path, const std::string& writer,
                   const std::array<std::string, 16>& lines);

// The local mail that tells a writer his forward was given up, refused by the
// relay or after its last try; the address stays unnamed, as it is the
// recipient's own.
void tellForwardGivenUp(Server& s, const MailJob& job, bool refused);

// Delivers the mail the user in the slot has composed (mailTo, mailLines).
void deliverMail(Server& s, int slot);

// Deletes messages as "all", "n", "to n" or "from n to m" ask; false when the
// file is missing or the arguments name no valid message or range.
bool deleteMessages(Server& s, const std::string& path, const std::string& arguments);
