#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"

namespace {

std::string systemRow(const char* leftLabel, std::string leftValue, const char* rightLabel,
                      const std::string& rightValue) {
    leftValue = leftValue.substr(0, 24);
    leftValue.resize(24, ' ');
    return std::string(leftLabel) + leftValue + rightLabel + rightValue + "\r\n";
}

} // namespace

void cmdSystem(Server& s, int slot, const std::string&) {
    SocketLayer* sockets = s.platform.sockets;
    const std::string rule = "~FR+~FG" + std::string(71, '-') + "~FR+~RS\r\n";
    std::string address = sockets ? sockets->localAddress() : "";
    if (address.empty()) address = "Error";
    const int maxLinks = s.netlinks.empty() ? 0 : static_cast<int>(s.netlinks.size()) - 1;
    std::string text = rule + "~FBFenmarrow ~FWSystem Information\r\n" + rule;
    text += systemRow("   IP Address:   ", address, " Max Netlinks: ", std::to_string(maxLinks));
    text += systemRow("   Hostname:     ", sockets ? sockets->localHostName() : "", " Max Users: ",
                      std::to_string(s.config.maxUsers));
    text += systemRow("   Winsock Ver:  ", sockets ? sockets->version() : "", " Current Users: ",
                      std::to_string(countLoggedOn(s)));
    text += systemRow("   Local Port:   ",
                      std::to_string(sockets ? sockets->listenerPort(telnetListener) : 0),
                      " Netlink Port: ",
                      std::to_string(sockets ? sockets->listenerPort(netlinkListener) : 0));
    sendTo(s, text, slot);
}

void registerSystemCommands(Server& s) { setHandler(s, "system", cmdSystem); }
