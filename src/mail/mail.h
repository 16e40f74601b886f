// Mail, boards and the line editor.
#pragma once

struct Server;

// Hooks the mail commands and the editor's two stages into the server.
void registerMail(Server& s);
