// The line editor that profiles, mails and board messages are written with.
#pragma once

struct Server;

void editorLine(Server& s, int slot);
void editorMenuLine(Server& s, int slot);
