/*
 * Sets up a small talker in a temporary directory and runs its server inside the test process on
 * fakes. Constructing a TestServer wires the directory, the fake platform and a fixed clock into
 * the Server, writes the fixture files and then starts it, unless the test asks to start it later.
 * Clients made by connect() and login() speak through the fake socket layer of that same platform,
 * while tests also read and change the server's slots directly. A features hook has to be set
 * before construction.
 */
#include "support/testserver.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/userfile.h"
#include "core/startup.h"
#include "core/text.h"
#include "core/times.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "fenmarrow-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the test program.
    std::error_code error;
    fs::remove_all(dir, error);
}

void writeTextFile(const std::string& path, std::string_view content) {
    // An ofstream creates no directories, so the parent has to exist first; binary mode below
    // keeps CR LF as given.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFixtureTalker(const std::string& dir, std::string_view extraSettings) {
    writeTextFile(dir + "/fenmarrow.s", "; test talker\r\n"
                                        "main_port = 2000\r\n"
                                        "netlink_port = 2001\r\n"
                                        "http_port = 2080\r\n"
                                        "talker_name = Testmarrow\r\n"
                                        "timeout_max_level = Member\r\n"
                                        "idle_user_timeout = 15\r\n" +
                                            std::string(extraSettings));
    // The line order gives the rank numbers, counted from 0: a stored rank of 4 is shown as
    // Wizard.
    writeTextFile(dir + "/Misc/Ranks.S", "Jailbird\r\nNewbie\r\nMember\r\nHelper\r\nWizard\r\n"
                                         "God\r\n");
    writeTextFile(dir + "/Rooms/Rooms.S", "[ROOM Lobby]\r\n[Settings]\r\naccess = PUBLIC\r\n"
                                          "fixed = NO\r\n[Exits]\r\nBar\r\nGarden\r\n"
                                          "[END ROOM]\r\n"
                                          "[ROOM Bar]\r\n[Settings]\r\naccess = PUBLIC\r\n"
                                          "[Exits]\r\nLobby\r\n[END ROOM]\r\n"
                                          "[ROOM Garden]\r\n[Settings]\r\naccess = PUBLIC\r\n"
                                          "[Exits]\r\nLobby\r\n[END ROOM]\r\n");
    writeTextFile(dir + "/Rooms/Lobby.R", "A plain ~FYlobby~RS.\r\n");
    writeTextFile(dir + "/Misc/Rules.S", "Be kind, be brief\r\n\"No spam, ever\"\r\n");
    writeTextFile(dir + "/Misc/Login Screen.S", "~FGWelcome to Testmarrow~RS\r\n");
    fs::create_directories(dir + "/Users");
}

NetlinkRecord linkRecord(std::string name, std::string room, int state, int linkSocket) {
    NetlinkRecord link;
    link.name = std::move(name);
    link.room = std::move(room);
    link.state = state;
    link.linkSocket = linkSocket;
    return link;
}

bool sawLog(const FakeConsole& console, std::string_view text) {
    for (const std::string& line : console.logLines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

bool sawBox(const FakeConsole& console, std::string_view text) {
    for (const auto& box : console.messageBoxes)
        if (box.second.find(text) != std::string::npos) return true;
    return false;
}

void (*TestServer::features)(Server&) = nullptr;

TestServer::TestServer(std::string_view extraSettings, bool startNow) {
    // Runs before the server has its directory or platform, so a hook cannot use either.
    if (features) features(s);
    s.dir = dir.path();
    s.platform = fakes.platform();
    clock.set(localSecondsOf(2026, 12, 20, 14, 5, 0));
    writeFixtureTalker(dir.path(), extraSettings);
    if (startNow) start();
}

bool TestServer::start() {
    return startServer(s);
}

std::unique_ptr<TestClient> TestServer::connect(const std::string& address) {
    return std::make_unique<TestClient>(sockets, address);
}

std::unique_ptr<TestClient> TestServer::login(const std::string& name,
                                              const std::string& password) {
    // Whether the account exists is asked before anything is typed, because a new user has to
    // enter the password twice and a known one once.
    auto client = connect();
    const bool exists = userExists(s, name);
    client->type(name);
    client->type(password);
    if (!exists) client->type(password);
    client->takePlain();
    return client;
}

// Matches the stored spelling exactly, so a user who typed "anna" is found as "Anna". Connections
// still in the login dialogue are passed over. The search begins at 1, which leaves 0 free to mean
// none.
int TestServer::slotOf(std::string_view name) const {
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].stage >= stageLoggedOn && s.users[i].name == name)
            return i;
    return 0;
}

void TestServer::makeAccount(const std::string& name, int rank, const std::string& password) {
    // A local slot is filled and saved, so the account takes no place in the server's table.
    UserSlot u;
    u.name = properCase(name);
    u.rank = rank;
    u.password = hasher.crypt(password, "");
    saveUser(s, u);
}

// The one connection number goes into both the slot's homeLink and the link record, which is what
// ties the visitor to the talker "Home".
int TestServer::makeRemote(int slot) {
    const int home = sockets.connectTo("home.test", 2001);
    sockets.completeConnect(home);
    s.users[slot].remote = true;
    s.users[slot].homeLink = home;
    netlinks(s).push_back(linkRecord("Home", "", linkOperational, home));
    return home;
}

std::string TestServer::path(std::string_view relative) const {
    return dir.path() + "/" + std::string(relative);
}
