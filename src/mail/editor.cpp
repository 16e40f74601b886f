/*
 * Collects up to 15 lines from a user, then offers to save, view, redo or abort them. The slot's
 * stage decides whether a typed line is text or a menu answer, and its edit count holds the number
 * of the line expected next, with 0 meaning that the editor has yet to open. Lines are kept from
 * index 1. Saving copies them to the profile, a mail or the room's board according to the purpose
 * set at the start, and the user then goes back to the logged-on stage.
 */
#include "mail/editor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "accounts/userfile.h"
#include "core/columns.h"
#include "core/connection.h"
#include "core/files.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"
#include "mail/messages.h"

namespace {

constexpr int maxLines = 15;
constexpr int maxLineLength = 73; // characters, a UTF-8 sequence counting one

const char* const banner = "~BB~FW Starting Line Editor ~RS\r\n";
const char* const help = "~FTMaximum of 15 lines, end with a '.' on a line by itself.~RS\r\n\r\n";
const char* const menu = "~FG(S)ave, ~FY(V)iew, ~FB(R)edo, ~FR(A)bort~RS ";

void sendPrompt(Server& s, int slot) {
    sendPrompt(s, "~FB " + std::to_string(s.users[slot].editCount) + "> ~RS", slot);
}

void showMenu(Server& s, int slot) {
    s.users[slot].stage = stageEditorMenu;
    sendPrompt(s, menu, slot);
}

// Serves both to open the editor and to take a line. With a count of 0 it clears the old lines,
// shows the banner and ignores the text passed in; after that an empty line just repeats the
// prompt.
void lineEditor(Server& s, int slot, const std::string& line) {
    UserSlot& u = s.users[slot];
    u.stage = stageEditor;
    u.listening = false;
    if (u.editCount == 0) {
        u.editLines.clear();
        u.editCount = 1;
        sendTo(s, std::string(banner) + help, slot);
        sendPrompt(s, slot);
        return;
    }
    if (!line.empty()) {
        // A refused line leaves the count alone, so the next one typed takes the same number.
        if (columnCount(line) > maxLineLength) {
            sendTo(s, "Line too long, redo\r\n", slot);
            return;
        }
        // These end a message block on a netlink, so they must not appear in one.
        if (line == "EMSG" || line == "ENDMAIL") {
            sendTo(s, "Netlink codes cannot be written in messages\r\n", slot);
            return;
        }
        if (line == ".") {
            showMenu(s, slot);
            return;
        }
        if (u.editCount >= 1 && u.editCount <= maxLines) u.editLines[u.editCount] = line;
        ++u.editCount;
        if (u.editCount > maxLines) {
            showMenu(s, slot);
            return;
        }
    }
    sendPrompt(s, slot);
}

// Shared by save and abort. The collected lines stay in the slot; it is the zero count that makes
// the next opening clear them.
void endEditor(UserSlot& u) {
    u.stage = stageLoggedOn;
    u.listening = true;
    u.editCount = 0;
}

int storedLines(const UserSlot& u) {
    // The count is one ahead of the last stored line: 4 means three lines, and 16 means fifteen.
    // With nothing typed this is 0.
    return std::min(u.editCount - 1, maxLines);
}

// An empty profile must not leave an older profile file to come back at the
// next logon.
void saveProfile(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    const int count = storedLines(u);
    // Entries past the new text are blanked, or lines of a longer earlier profile would remain.
    for (int i = 1; i <= maxLines; ++i) u.profile[i] = i <= count ? u.editLines[i] : "";
    if (count < 1) {
        const std::string path = userFilePath(s, u.name, ".P");
        if (!path.empty()) storeRemove(s, path);
    }
}

void saveMail(Server& s, int slot) {
    UserSlot& u = s.users[slot];
    const int count = storedLines(u);
    // The slot's mail lines are filled before delivery because deliverMail is given only the slot.
    for (int i = 1; i <= maxLines; ++i) u.mailLines[i] = i <= count ? u.editLines[i] : "";
    deliverMail(s, slot);
}

void saveBoardMessage(Server& s, int slot) {
    const UserSlot& u = s.users[slot];
    // Sixteen entries so that the indexes 1 to 15 match the editor's; entry 0 stays empty.
    std::array<std::string, 16> lines;
    for (int i = 1; i <= storedLines(u); ++i) lines[i] = u.editLines[i];
    const std::string path = boardPath(s, u.room);
    // The board may have filled while the message was written.
    if (messageFileFull(s, path))
        sendTo(s, fullBoardText, slot);
    else if (!appendMessage(s, path, u.name, lines))
        sendTo(s, "Your message could not be stored\r\n", slot);
}

void save(Server& s, int slot) {
    // Copied before anything is sent, since a send can free the slot; the serial later shows
    // whether it still holds the same connection.
    const std::uint64_t serial = s.users[slot].serial;
    const int purpose = s.users[slot].editPurpose;
    const std::string name = s.users[slot].name;
    const std::string room = s.users[slot].room;
    std::string roomText;
    std::string userText;
    if (purpose == editProfile) {
        saveProfile(s, slot);
        roomText = name + " has finished entering his profile\r\n";
        userText = "You have finished entering your profile\r\n";
    } else if (purpose == editMail) {
        saveMail(s, slot);
        roomText = name + " has finished writing a mail message\r\n";
        userText = "You have finished writing a mail message\r\n";
    } else {
        saveBoardMessage(s, slot);
        roomText = name + " writes a message on the message board\r\n";
        userText = "You have finished writing a message on the message board\r\n";
    }
    // The writer is not listening yet, so the room text passes him by.
    writeRoom(s, room, roomText);
    // A send to a dead connection frees its slot; a freed slot stays free.
    if (!sameConnection(s, slot, serial)) return;
    // The editor state is closed before the last send, after which the slot may be gone.
    endEditor(s.users[slot]);
    sendTo(s, userText, slot);
}

void editorMenu(Server& s, int slot, const std::string& typed) {
    const std::string answer = toLower(typed);
    UserSlot& u = s.users[slot];
    if (answer == "s" || answer == "save") {
        save(s, slot);
    } else if (answer == "v" || answer == "view") {
        std::string text;
        // Viewing leaves the stage alone, so the next line typed is again a menu answer.
        for (int i = 1; i <= storedLines(u); ++i) text += u.editLines[i] + "\r\n";
        text += "\r\n";
        text += menu;
        sendTo(s, text, slot);
    } else if (answer == "r" || answer == "redo") {
        u.stage = stageEditor;
        // The zero count makes the call below discard the lines and open with the banner again.
        u.editCount = 0;
        lineEditor(s, slot, "");
    } else if (answer == "a" || answer == "abort") {
        endEditor(u);
        sendTo(s, "Done!\r\n", slot);
    } else {
        // An unknown answer changes nothing and shows the choices again.
        sendTo(s, menu, slot);
    }
}

} // namespace

void startEditor(Server& s, int slot, int purpose) {
    UserSlot& u = s.users[slot];
    u.editPurpose = purpose;
    // A slot taken over or reused may still hold a count from an editor that
    // never ended; the editor always starts afresh.
    u.editCount = 0;
    lineEditor(s, slot, "");
}

void editorLine(Server& s, int slot) {
    lineEditor(s, slot, s.users[slot].input);
}

void editorMenuLine(Server& s, int slot) {
    editorMenu(s, slot, s.users[slot].input);
}
