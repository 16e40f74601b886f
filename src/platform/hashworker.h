// Password hashes worked out in a process of the talker's own. yescrypt maps
// and unmaps megabytes for every hash; inside the talker's process that takes
// the memory-map lock and flushes the TLB of every core running one of its
// threads, so a burst of logons showed as stalls of the event loop and of the
// chat. In a child the hashing shares nothing with the loop but the machine.
#pragma once

#include <string>
#include <sys/types.h>

struct HashWorker {
    int fd = -1; // the parent's end of the channel; -1 when there is none
    pid_t pid = -1;
    int hashers = 0; // processes hashing
};

// Forks a worker with this many hashers (processes at idle priority, in a
// process group of the worker's own: pid is its leader). Best called before the
// program starts threads of its own; the worker keeps none of the program's
// descriptors but its channel. A failure gives no worker; hashing then stays
// in the process.
HashWorker startHashWorker(int hashers);

// The channel's messages, one datagram each. A request: its number, the cost,
// the length of the typed text, the typed text and the setting. An answer: the
// number and the result.
std::string hashRequest(unsigned long long id, int cost, const std::string& typed,
                        const std::string& setting);
bool readHashRequest(const std::string& message, unsigned long long& id, int& cost,
                     std::string& typed, std::string& setting);
std::string hashAnswer(unsigned long long id, const std::string& result);
bool readHashAnswer(const std::string& message, unsigned long long& id, std::string& result);
