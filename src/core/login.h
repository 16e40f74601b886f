// The login dialogue (name, password, password again) and yes/no answers.
#pragma once

struct Server;

constexpr char bell = 7;

void loginLine(Server& s, int slot);
void completeLogon(Server& s, int slot);
