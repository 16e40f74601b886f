// "make install" and the systemd unit it installs: what an operator runs the
// talker as a service with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/realtalker.h"
#include "support/testserver.h"

namespace {

namespace fs = std::filesystem;

// The keys of a unit file, by section; a key given twice keeps its last value.
std::map<std::string, std::string> unitKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

TEST(Install, PutsTheProgramItsInstallerAndAServiceUnitUnderDestdir) {
    TempDir destdir;
    const std::string command = "DESTDIR='" + destdir.path() +
                                "' '" FENMARROW_CMAKE "' --install '" FENMARROW_BUILD_DIR
                                "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string root = destdir.path() + FENMARROW_PREFIX;
    const std::string binary = root + "/bin/fenmarrow";
    EXPECT_TRUE(fs::exists(binary));
    EXPECT_TRUE(fs::exists(root + "/share/fenmarrow/master.ap"));
    const std::string unitFile = root + "/lib/systemd/system/fenmarrow.service";
    ASSERT_TRUE(fs::exists(unitFile));

    auto keys = unitKeys(readTextFile(unitFile));
    EXPECT_EQ(keys["Service.DynamicUser"], "yes");
    EXPECT_EQ(keys["Service.User"], "fenmarrow");
    EXPECT_EQ(keys["Service.StateDirectory"], "fenmarrow");
    EXPECT_EQ(keys["Service.ExecStart"],
              std::string(FENMARROW_PREFIX) + "/bin/fenmarrow -headless -dir %S/fenmarrow");
    EXPECT_EQ(keys["Service.ExecReload"], "/bin/kill -HUP $MAINPID");
    EXPECT_EQ(keys["Service.Restart"], "on-failure");
    EXPECT_EQ(keys["Service.StandardOutput"], "journal");
    EXPECT_EQ(keys["Install.WantedBy"], "multi-user.target");
    // Thousands of connections, and nothing the talker does not need.
    const std::pair<const char*, const char*> hardening[] = {
        {"LimitNOFILE", "65536"},
        {"NoNewPrivileges", "yes"},
        {"ProtectSystem", "strict"},
        {"ProtectHome", "yes"},
        {"PrivateTmp", "yes"},
        {"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX AF_NETLINK"},
    };
    for (const auto& [key, value] : hardening)
        EXPECT_EQ(keys[std::string("Service.") + key], value) << key;

    // As the service starts it: an empty state directory, named by -dir,
    // gets the default talker from the installed master.ap (its ports set to
    // 0 here, so that the test takes free ones).
    installMasterScript(root + "/share/fenmarrow");
    TempDir state, elsewhere;
    TalkerProcess talker(elsewhere.path(), {"-dir", state.path()}, binary);
    EXPECT_GT(talker.port("Main socket"), 0) << talker.output();
    EXPECT_TRUE(fs::exists(state.path() + "/fenmarrow.s"));
    EXPECT_TRUE(fs::exists(state.path() + "/Misc/Ranks.S"));
    talker.signal(SIGTERM);
    EXPECT_EQ(talker.wait(), 0) << talker.output();
}

} // namespace
