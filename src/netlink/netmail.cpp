#include "accounts/userfile.h"
#include "core/output.h"
#include "core/text.h"
#include "mail/messages.h"
#include "netlink/links.h"

namespace {

// A local account a peer's mail may name: letters only, and stored here.
bool mailable(const Server& s, const std::string& name) {
    return !name.empty() && !hasNonLetters(name) && userExists(s, name);
}

// The writer as the mailbox shows him: name@link, both plain words.
std::string writerOf(const Server& s, int conn, const std::string& from) {
    const int index = linkOfSocket(s, conn);
    return from + "@" + (index >= 0 ? s.netlinks[index].name : std::string());
}

bool storeNetMail(Server& s, int conn, const std::string& to, const std::string& from,
                  const std::vector<std::string>& lines) {
    std::array<std::string, 16> body;
    int count = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (++count > 15) return false;
        body[count] = line;
    }
    const std::string path = mailboxPath(s, to);
    if (path.empty() || !appendMessage(s, path, writerOf(s, conn, from), body)) return false;
    if (const int online = findUser(s, to)) {
        s.users[online].unread = true;
        sendTo(s, "~FT~OL~LIYOU HAVE NEW MAIL!\r\n", online);
    } else {
        s.users[0] = UserSlot{};
        s.users[0].name = to;
        if (loadUser(s, 0, true)) {
            s.users[0].unread = true;
            saveUser(s, s.users[0]);
        }
    }
    return true;
}

} // namespace

bool netMailMessage(Server& s, int conn, const std::array<std::string, 21>& w) {
    if (w[0] == "EXISTS?") {
        sendLink(s, (mailable(s, w[1]) ? "EXISTS_YES " : "EXISTS_NO ") + w[1] + " " + w[2] + "\n",
                 conn);
        return true;
    }
    if (w[0] == "EXISTS_NO" || w[0] == "EXISTS_YES" || w[0] == "MAILERROR") {
        // This talker sends no net mail of its own, so answers name no writer here.
        return true;
    }
    return false;
}

void receiveNetMail(Server& s, int conn, const std::string& head, std::vector<std::string> lines) {
    const auto w = splitWordsOf(head);
    // The writer's editor ends the text with one empty line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (!mailable(s, w[1]) || !storeNetMail(s, conn, w[1], w[2], lines))
        sendLink(s, "MAILERROR " + w[1] + " " + w[2] + "\n", conn);
}
