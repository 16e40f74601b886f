// Helpers shared by the tests of the editor, mail, boards, settings and examine.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "accounts/userfile.h"
#include "core/text.h"
#include "support/testserver.h"

// What a client received since the last take, raw: colour sequences kept.
class RawReader {
public:
    explicit RawReader(TestClient& client) : client(client), mark(client.output().size()) {}
    std::string take() {
        const std::string all = client.output();
        std::string fresh = all.substr(mark);
        mark = all.size();
        return fresh;
    }

private:
    TestClient& client;
    std::size_t mark;
};

inline void typeAll(TestClient& client, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) client.type(line);
}

inline UserSlot storedAccount(TestServer& t, const std::string& name) {
    UserSlot u;
    u.name = properCase(name);
    applyUserData(u, readTextFile(t.path("Users/" + toLower(name) + ".D")));
    return u;
}

// Changes fields of an absent account on disk.
inline void editAccount(TestServer& t, const std::string& name,
                        const std::function<void(UserSlot&)>& change) {
    UserSlot u = storedAccount(t, name);
    change(u);
    saveUser(t.s, u);
}

// The header of a message written at the test clock's default time.
inline std::string headerOf(const std::string& writer) {
    return "From: " + writer + " [ Sunday 20 December 2026 at 14:05 ]\r\n";
}
