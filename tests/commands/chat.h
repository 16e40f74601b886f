// A talker with several users logged on, and what each of them received since
// the test last looked, raw (colour sequences included) or as the terminal shows it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/output.h"
#include "support/testserver.h"
#include "support/writerecorder.h"

class Chat {
public:
    explicit Chat(std::string_view settings = "") : t(settings) {}

    // Logs a user on with that rank and puts him in that room.
    TestClient& join(const std::string& name, int rank = 2, const std::string& room = "Lobby") {
        auto client = t.login(name);
        const std::string proper = properName(name);
        UserSlot& u = t.s.users[t.slotOf(proper)];
        u.rank = rank;
        u.room = room;
        TestClient& c = *client;
        users[proper] = {std::move(client), 0};
        catchUp();
        return c;
    }
    UserSlot& user(const std::string& name) { return t.s.users[t.slotOf(name)]; }
    TestClient& client(const std::string& name) { return *users.at(name).client; }

    // Everyone has seen everything so far.
    void catchUp() {
        for (auto& [name, u] : users) u.seen = u.client->output().size();
    }
    // Everyone catches up, then the user types the line.
    void type(const std::string& name, const std::string& line) {
        catchUp();
        client(name).type(line);
    }
    // Raw bytes the user received since the last look.
    std::string got(const std::string& name) {
        Seen& u = users.at(name);
        const std::string all = u.client->output();
        const std::string fresh = all.substr(u.seen);
        u.seen = all.size();
        return fresh;
    }
    std::string gotPlain(const std::string& name) { return stripTerminalCodes(got(name)); }

    TestServer t;

private:
    struct Seen {
        std::unique_ptr<TestClient> client;
        std::size_t seen = 0;
    };
    static std::string properName(std::string name) {
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char>(i == 0 ? toupper(name[i]) : tolower(name[i]));
        return name;
    }
    std::map<std::string, Seen> users;
};

// The bytes a coded text becomes on a terminal.
inline std::string coded(std::string_view text) {
    return renderColours(text);
}
