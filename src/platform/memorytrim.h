// Gives the allocator's free pages back to the system once a burst of output
// is over. A logon or a shout to a full room fills every connection's queue at
// once; the queues are freed as they are sent, but the heap they grew keeps
// its pages, pinned by what was allocated meanwhile (glibc gives back only
// the top of its heap by itself): after 10,000 logons that was about 4.7 KB
// per user of free memory held for good.
#pragma once

#include <QTimer>

#include <cstddef>

class MemoryTrim {
public:
    MemoryTrim();

    // Output buffers of this many bytes went back to the allocator. Past a
    // few MB the pages are given back once nothing more has been freed for a
    // second: during a burst the next writes would only fault them in again.
    void released(std::size_t bytes);

private:
    QTimer quiet;
    std::size_t pending = 0;
};
