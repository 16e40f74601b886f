#include "mail/editor.h"

#include "core/server.h"

// Until the editor is built nothing starts it; a slot that reaches it anyway
// is returned to the talker instead of being left unable to type.
void editorLine(Server& s, int slot) { s.users[slot].stage = stageLoggedOn; }

void editorMenuLine(Server& s, int slot) { s.users[slot].stage = stageLoggedOn; }
