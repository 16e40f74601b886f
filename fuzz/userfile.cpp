// A user file, read, written back and read again: what was read must survive
// the round trip, and the account must still log on and be examined.
#include "datafiles.h"

#include <cstdlib>

#include "accounts/userfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UserSlot once;
    applyUserData(once, bytesOf(data, size));
    const std::string written = formatUserData(once);
    UserSlot twice;
    applyUserData(twice, written);
    if (formatUserData(twice) != written) std::abort();

    TestServer& t = talkerWithFile("Users/fuzzy.D", data, size);
    UserSlot loaded;
    loaded.name = "Fuzzy";
    t.s.users[0] = loaded;
    loadUser(t.s, 0, true);
    auto c = t.login("examiner");
    c->type(".examine fuzzy");
    c->type(".who");
    c->close();
    return 0;
}
