// Output to users (colour codes, sendTo, the room writers) and the logbook.
#pragma once

#include <string>
#include <string_view>

struct Server;
enum class LeaveReason;

extern const char* const colourCodes[21];
extern const char* const colourSequences[21];

std::string renderColours(std::string_view text);
std::string stripColours(std::string_view text);
int visibleLength(std::string_view text);

// Sends a text with colour codes to one slot.
void sendTo(Server& s, std::string_view text, int slot);
// Sends one line: the text and CR LF.
void sendLine(Server& s, int slot, std::string_view text);
// A send found the slot's connection gone: nothing more is written to it, and
// closeDeadConnections ends it once the running handler has returned.
void markDead(Server& s, int slot, LeaveReason why);
// Sends text whose colour codes are already rendered.
void sendRendered(Server& s, std::string_view rendered, int slot);
// Sends a long text in pieces (see splitForSending).
void sendPieces(Server& s, std::string_view text, int slot);
// Every byte for a user's connection goes out here (compressed when the
// client agreed to MCCP2).
bool writeToSlot(Server& s, int slot, std::string_view bytes);
// Raw bytes to a connection that is not (yet) a logged-on slot.
void sendRaw(Server& s, int slot, std::string_view bytes);
// A text that waits for an answer on the same line; MUD clients that agreed
// to telnet END-OF-RECORD are told where it ends.
void sendPrompt(Server& s, std::string_view text, int slot);

// Room "" is every listening user; clones in the room relay to their owners.
void writeRoom(Server& s, std::string_view room, std::string_view text);
void writeRoomExcept(Server& s, std::string_view room, std::string_view text,
                     std::string_view exceptName);
void addReview(Server& s, std::string_view text, int roomIndex);

void logEvent(Server& s, std::string_view text);
void setStatus(Server& s, std::string_view text);
void showUserCount(Server& s);
