// Message files (mailboxes and boards): blocks of non-empty lines separated
// by empty lines, read as the file writer will leave them.
#pragma once

#include <string>

struct Server;

int countMessages(const Server& s, const std::string& path);
// Rewrites the file once without messages first to last (counted from 1), or
// removes it when none is left; numbers beyond the file delete nothing.
void deleteMessages(Server& s, const std::string& path, int first, int last);
