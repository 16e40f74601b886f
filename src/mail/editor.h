// The line editor that profiles, mails and board messages are written with.
#pragma once

struct Server;

enum EditPurpose : int { editProfile = 0, editMail = 1, editBoard = 2 };

// Starts the editor afresh for a purpose: banner, help and the first prompt.
void startEditor(Server& s, int slot, int purpose);
// A line typed while the editor collects lines (stage 4).
void editorLine(Server& s, int slot);
// A non-empty answer typed at the editor's menu (stage 5).
void editorMenuLine(Server& s, int slot);
