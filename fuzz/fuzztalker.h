// The talker the fuzz targets feed: one per process, on the fake platform in a
// temporary directory, with every feature hooked in as in the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "registerfeatures.h"
#include "support/testserver.h"

inline TestServer& fuzzTalker() {
    static TestServer* talker = [] {
        TestServer::features = registerFeatures;
        return new TestServer();
    }();
    // The fakes keep everything they are shown and every connection; a long
    // run must not.
    talker->sockets.forgetReleased();
    FakeConsole& console = talker->console;
    console.logLines.clear();
    console.statuses.clear();
    console.messageBoxes.clear();
    console.treeHints.clear();
    return *talker;
}

inline std::string bytesOf(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at zero bytes: each piece arrives as a packet of its own.
inline std::vector<std::string> packetsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> packets(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            packets.emplace_back();
        else
            packets.back() += static_cast<char>(data[i]);
    }
    return packets;
}
