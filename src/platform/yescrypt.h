// One yescrypt ("$y$") hash through libxcrypt, shared by the talker's hashers
// and the benchmark's baseline. A failed hash gives a text beginning "*" that
// differs from the setting it was given, so that it can never match a stored
// text; a typed text shorter than 2 characters gives "".
#pragma once

#include <string>

// One hash on the calling thread. An empty setting means a fresh one at this
// cost.
std::string yescryptHash(const std::string& typed, const std::string& setting, int cost);

// Makes the calling thread give way to all other work; for threads that only
// hash.
void hashAtIdlePriority();

// While one lives on a thread, the large anonymous maps that thread makes are
// advised to the kernel as huge-page memory. yescrypt maps its 16 MB work area
// afresh for every hash; faulted in 4 KB at a time it cost as much time in the
// kernel as the hash itself. Without huge pages in the kernel it changes
// nothing.
class HugePageMaps {
public:
    HugePageMaps();
    ~HugePageMaps();
    HugePageMaps(const HugePageMaps&) = delete;
    HugePageMaps& operator=(const HugePageMaps&) = delete;
    // False in builds that leave the maps alone (under a sanitizer, which
    // watches mmap itself).
    static bool available();

private:
    bool outer;
};
