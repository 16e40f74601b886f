// A talker on a temporary directory, driven through the fake platform.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/server.h"
#include "netlink/linktable.h"
#include "support/fakes.h"
#include "support/testclient.h"

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }

private:
    std::string dir;
};

// The files of a small talker: six ranks, three rooms, rules, login screen.
void writeFixtureTalker(const std::string& dir, std::string_view extraSettings = "");
void writeTextFile(const std::string& path, std::string_view content);
std::string readTextFile(const std::string& path);

// A link record as a test table holds it.
NetlinkRecord linkRecord(std::string name, std::string room, int state, int linkSocket);

// Whether the console logged (or boxed) a line holding the text.
bool sawLog(const FakeConsole& console, std::string_view text);
bool sawBox(const FakeConsole& console, std::string_view text);

class TestServer {
public:
    // What every test server hooks in before it starts: nothing for the
    // ground's own tests, every feature for the others.
    static void (*features)(Server&);

    explicit TestServer(std::string_view extraSettings = "", bool start = true);
    bool start();

    // A new telnet connection (not logged in).
    std::unique_ptr<TestClient> connect(const std::string& address = "127.0.0.1");
    // Connects and logs in, creating the account when it is new; the client's
    // output is taken so that tests see only what follows.
    std::unique_ptr<TestClient> login(const std::string& name,
                                      const std::string& password = "secret1");
    // The slot of a logged-on user, 0 when none.
    int slotOf(std::string_view name) const;
    // Creates a stored account with the given rank without logging it on.
    void makeAccount(const std::string& name, int rank, const std::string& password = "secret1");
    std::string path(std::string_view relative) const;
    // Makes a logged-on user a visitor from another talker; what he is sent
    // then arrives as MSG blocks on the returned home-link connection.
    int makeRemote(int slot);

    TempDir dir;
    FakePlatform fakes;
    FakeSocketLayer& sockets = fakes.sockets;
    FakeClock& clock = fakes.clock;
    FakeHasher& hasher = fakes.hasher;
    FakeConsole& console = fakes.console;
    FakeEventLoop& loop = fakes.loop;
    FakeResolver& resolver = fakes.resolver;
    Server s;
};
