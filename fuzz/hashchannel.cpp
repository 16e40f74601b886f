// A message on the channel to and from the password-hashing worker, read as a
// request and as an answer; whatever reads back is written again and must
// read back the same.
#include "platform/hashworker.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    unsigned long long id = 0;
    int cost = 0;
    std::string typed, setting, result;
    if (readHashRequest(message, id, cost, typed, setting)) {
        unsigned long long id2 = 0;
        int cost2 = 0;
        std::string typed2, setting2;
        if (!readHashRequest(hashRequest(id, cost, typed, setting), id2, cost2, typed2, setting2) ||
            id2 != id || cost2 != cost || typed2 != typed || setting2 != setting)
            std::abort();
    }
    if (readHashAnswer(message, id, result)) {
        unsigned long long id2 = 0;
        std::string result2;
        if (!readHashAnswer(hashAnswer(id, result), id2, result2) || id2 != id || result2 != result)
            std::abort();
    }
    return 0;
}
