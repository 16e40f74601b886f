/*
 * Freed bytes add up, across bursts too, until 4 MB arm a trim; the first look() after that only
 * clears the recent mark, so a trim takes at least two.
 */
#include "platform/memorytrim.h"

#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr std::size_t trimAfterBytes = 4 * 1024 * 1024;

} // namespace

bool MemoryTrim::released(std::size_t bytes) {
    pending += bytes;
    recent = true;
    if (armed || pending < trimAfterBytes) return false;
    armed = true;
    return true;
}

void MemoryTrim::look() {
    if (!armed || std::exchange(recent, false)) return;
    armed = false;
    pending = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
