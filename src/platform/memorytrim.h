// Gives the allocator's free pages back to the system once a burst of output
// is over. A logon or a shout to a full room fills every connection's queue at
// once; the queues are freed as they are sent, but the heap they grew keeps
// its pages, pinned by what was allocated meanwhile (glibc gives back only
// the top of its heap by itself): after 10,000 logons, several KB a user of
// free memory stayed resident for good.
#pragma once

#include <cstddef>

class MemoryTrim {
public:
    // Output buffers of this many bytes went back to the allocator. Called for
    // every freed buffer, so it does no more than count. True when a few MB
    // have gone and the trim now waits for a quiet moment: the owner then
    // calls look() every half second until waiting() is false.
    bool released(std::size_t bytes);

    // Gives the pages back if nothing was freed since the last look: during a
    // burst the next writes would only fault them in again.
    void look();

    bool waiting() const { return armed; }

private:
    std::size_t pending = 0;
    bool armed = false;
    bool recent = false; // something was freed since the last look
};
