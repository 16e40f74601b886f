// What a logged-on user's line does: the interpreter and the dispatcher.
#pragma once

#include <string>

struct Server;

void interpret(Server& s, int slot);
void dispatch(Server& s, const std::string& line, int slot);
