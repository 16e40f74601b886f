#include "smtp/mailqueue.h"

#include "accounts/userfile.h"
#include "core/files.h"
#include "core/lookups.h"
#include "core/server.h"

namespace {

// The test the talker has always applied: an address whose first "@" is
// missing or leads is refused, unless that "@" is the whole address (an empty
// address passes too).
bool invalidAddress(const std::string& address) {
    const std::size_t at = address.find('@');
    const std::size_t position = at == std::string::npos ? 0 : at + 1;
    return position <= 1 && position < address.size();
}

// The address of a logged-on user, else the one stored in his account. The
// account is read into a record of its own so that slot 0, which the caller
// may be working in, keeps what it holds.
std::string addressOf(const Server& s, const std::string& userName) {
    if (int slot = findUser(s, userName)) return s.users[slot].email;
    UserSlot stored;
    if (auto text = readStored(s, userFilePath(s, userName, ".D"))) applyUserData(stored, *text);
    return stored.email;
}

} // namespace

int reserveMailJob(Server& s, const std::string& userName) {
    if (!userExists(s, userName)) return -1;
    int free = -1;
    for (int i = 0; i < static_cast<int>(mailQueue(s).size()); ++i)
        if (!mailQueue(s)[i].active) {
            free = i;
            break;
        }
    if (free < 0) return -2;
    const std::string address = addressOf(s, userName);
    if (invalidAddress(address)) return -3;
    MailJob& job = mailQueue(s)[free];
    job = MailJob{};
    job.active = true;
    job.toAddress = address;
    return free;
}

void freeMailJob(Server& s, int entry) {
    if (entry < 0 || entry >= static_cast<int>(mailQueue(s).size())) return;
    MailJob& job = mailQueue(s)[entry];
    if (!job.spoolFile.empty()) removeFile(job.spoolFile);
    job = MailJob{};
}
