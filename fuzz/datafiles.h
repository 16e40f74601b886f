// The data-file targets: the input is written as one file of the talker and
// read by its reader.
#pragma once

#include "fuzztalker.h"

inline TestServer& talkerWithFile(const std::string& relative, const std::uint8_t* data,
                                  std::size_t size) {
    TestServer& t = fuzzTalker();
    writeTextFile(t.path(relative), bytesOf(data, size));
    return t;
}
