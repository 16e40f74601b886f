// The rooms manifest, Rooms/Rooms.S, loaded and then walked by a user.
#include "datafiles.h"

#include "rooms/roomtable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestServer& t = talkerWithFile("Rooms/Rooms.S", data, size);
    if (!loadRooms(t.s)) return 0;
    auto c = t.login("walker");
    for (const char* line : {".look", ".rooms", ".go", ".map"}) c->type(line);
    c->close();
    return 0;
}
