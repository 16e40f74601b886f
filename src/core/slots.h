// Sizing and resetting the slot table.
#pragma once

#include <cstdint>

struct Server;
struct UserSlot;

void sizeSlots(Server& s, bool grow, bool shrink);
void resetSlot(Server& s, UserSlot& u, bool full);
// Six random digits from the system's random source.
std::int32_t newVerificationCode();
