/*
 * Turns a user's slot into the text of his account files and back, and manages those files from
 * creation to purge. Saving runs through formatUserData into writeUserFiles, which either queues
 * the files or writes them at once; loading runs through applyUserData, which merges into whatever
 * the slot already holds. Slot 0 of s.users is a scratch place for accounts that are only being
 * looked at, so its contents last no longer than the next borrower allows. The account file paths
 * come from userFilePath, and its empty result is how a bad name is refused.
 */
#include "accounts/userfile.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/files.h"
#include "core/lookups.h"
#include "core/output.h"
#include "core/server.h"
#include "core/text.h"
#include "core/times.h"

namespace {

const char* flagText(bool value) {
    return value ? "-1" : "0";
}

// A numeric value as the account reads it: the largest integer not greater
// than the number, clamped to the field's range; anything but a number is 0.
template <typename Int> Int wholeValue(const std::string& value) {
    if (!isNumber(value)) return 0;
    // For a 16-bit field "3.7" gives 3, "-3.2" gives -4 and "40000" gives 32767. The clamp has to
    // come before the cast, since converting a double outside the integer's range is undefined.
    const double n = std::floor(leadingNumber(value));
    if (std::isnan(n)) return 0;
    constexpr double lo = std::numeric_limits<Int>::min();
    constexpr double hi = std::numeric_limits<Int>::max();
    return static_cast<Int>(n < lo ? lo : (n > hi ? hi : n));
}

bool flagValue(const std::string& value) {
    // Any whole value but 0 counts as true, so both "-1" and "1" do. Rounding goes down first:
    // "0.5" is false, but "-0.5" becomes -1 and is true.
    return wholeValue<std::int16_t>(value) != 0;
}

void clearProfile(UserSlot& u) {
    u.profile.clear();
}

// Accounts are written below Users, which a fresh or damaged install may lack.
void ensureUsersFolder(const Server& s) {
    const std::string folder = dataPath(s, "Users");
    if (!dirExists(folder)) makeDir(folder);
}

// Queued for the file writer, or with now written before it returns, so that
// the answer tells whether the account is on disk.
// done hears once whether every file of the account is on disk.
bool writeUserFiles(Server& s, const UserSlot& u, bool logNew, bool now, StoreDone done = {}) {
    const std::string data = userFilePath(s, u.name, ".D");
    // A refused name returns without calling done, so the caller learns of it from the result.
    // createUser returns nothing and therefore checks the name itself.
    if (data.empty()) return false;
    if (logNew && !storedExists(s, data)) logEvent(s, "Recreating user ~FB" + u.name);
    ensureUsersFolder(s);
    // Earlier queued writes are finished first, so that an older copy of this account cannot land
    // on top of the one written now.
    if (now) settleStores(s);
    const bool withProfile = !u.profile[1].empty();
    struct Outcome {
        int waiting;
        bool ok = true;
        StoreDone done;
    };
    // Shared by the callbacks, which may run after this function has returned. The count is set in
    // full before the first file is queued, so done cannot fire early: with a profile it starts at
    // 2, a failed ".D" leaves 1 and ok false, and the ".P" brings it to 0 and calls done(false).
    auto outcome = std::make_shared<Outcome>(Outcome{withProfile ? 2 : 1, true, std::move(done)});
    auto store = [&](const std::string& path, std::string text) {
        // The immediate path reports by return value alone; done is not called here.
        if (now) return writeFileAtomic(s, path, text);
        return storeFile(s, path, std::move(text), [outcome](bool ok) {
            outcome->ok = outcome->ok && ok;
            if (--outcome->waiting == 0 && outcome->done) outcome->done(outcome->ok);
        });
    };
    bool ok = store(data, formatUserData(u));
    if (withProfile) {
        std::string text;
        for (int i = 1; i <= 15; ++i)
            if (!u.profile[i].empty()) text.append(u.profile[i]).append("\r\n");
        // The store call stands left of the && so that the profile is still written when the ".D"
        // file failed.
        ok = store(userFilePath(s, u.name, ".P"), std::move(text)) && ok;
    }
    return ok;
}

} // namespace

std::string formatSeconds(double seconds) {
    // Infinities and NaN become "0", so the file never holds a word where a number is expected.
    // Negative zero also compares equal to 0 and loses its sign.
    if (!std::isfinite(seconds) || seconds == 0) return "0";
    char buf[400];
    // Without a precision, to_chars gives the shortest digits that read back as the same double:
    // 3600 gives "3600" and 90.5 gives "90.5". Fixed format avoids exponents but can run to over
    // 300 digits, hence the large buffer.
    auto result = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    if (result.ec != std::errc()) return "0";
    return std::string(buf, result.ptr);
}

std::string userFilePath(const Server& s, std::string_view name, std::string_view ext) {
    // Rejecting everything but letters keeps separators and dots out of the path. Lower case makes
    // "Bob" and "BOB" share one file, Users/bob.D.
    if (name.empty() || hasNonLetters(name)) return "";
    return dataPath(s, "Users/" + toLower(name) + std::string(ext));
}

std::string formatUserData(const UserSlot& u) {
    // The array size and the loop bound below must change together when a setting is added, and
    // applyUserData needs a matching key. "rank" and "visible" each appear twice with the same
    // value, so it does not matter that the reader keeps the last one.
    const std::string lines[27] = {
        "password  = " + u.password,
        "lastlogin = " + formatSeconds(u.lastlogin),
        "lastsite  = " + u.lastsite,
        "totalTime = " + formatSeconds(u.totaltime),
        "wasonfor  = " + formatSeconds(u.wasonfor),
        "desc      = " + u.desc,
        "rank      = " + std::to_string(u.rank),
        "muzzled   = " + std::string(flagText(u.muzzled)),
        "visible   = " + std::string(flagText(u.visible)),
        "gender    = " + u.gender,
        "age       = " + u.age,
        "email     = " + u.email,
        "icq       = " + u.icq,
        "logins    = " + std::to_string(u.logins),
        "pager     = " + std::to_string(u.pager),
        "enter_msg = " + u.enter_msg,
        "exit_msg  = " + u.exit_msg,
        "arrested  = " + std::string(flagText(u.arrested)),
        "rank      = " + std::to_string(u.rank),
        "unread    = " + std::string(flagText(u.unread)),
        "charecho  = " + std::string(flagText(u.charecho)),
        "visible   = " + std::string(flagText(u.visible)),
        "expires   = " + std::string(flagText(u.expires)),
        "forward_email     = " + std::string(flagText(u.forward_email)),
        "verified_email    = " + std::string(flagText(u.verified_email)),
        "verification_code = " + std::to_string(u.verification_code),
        "unarrest_lev = " + std::to_string(u.unarrest_lev),
    };
    std::string text;
    for (int i = 0; i < 27; ++i) {
        // The line end goes between lines only, so the text stops right after the last value.
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

// Only keys present in the text are assigned; the other fields keep what the slot held. Callers
// that want the stored account alone must therefore start from a fresh UserSlot. Unknown keys are
// ignored, and for a repeated key the last line wins.
void applyUserData(UserSlot& u, std::string_view fileText) {
    for (const std::string& line : splitLines(fileText)) {
        auto setting = parseSettingsLine(line);
        if (!setting) continue;
        // The comparisons below use lower-case keys, while the writer emits "totalTime"; reading
        // it back relies on parseSettingsLine folding the case of keys.
        const std::string& key = setting->first;
        const std::string& value = setting->second;
        if (key == "password")
            u.password = value;
        else if (key == "lastlogin")
            u.lastlogin = leadingNumber(value);
        else if (key == "lastsite")
            u.lastsite = value;
        else if (key == "totaltime")
            u.totaltime = leadingNumber(value);
        else if (key == "wasonfor")
            u.wasonfor = leadingNumber(value);
        else if (key == "desc")
            u.desc = value;
        else if (key == "rank")
            u.rank = wholeValue<std::int16_t>(value);
        else if (key == "muzzled")
            u.muzzled = flagValue(value);
        else if (key == "visible")
            u.visible = flagValue(value);
        else if (key == "gender")
            u.gender = value;
        else if (key == "age")
            u.age = value;
        else if (key == "email")
            u.email = value;
        else if (key == "icq")
            u.icq = value;
        else if (key == "logins")
            u.logins = wholeValue<std::int16_t>(value);
        else if (key == "pager")
            u.pager = wholeValue<std::int16_t>(value);
        else if (key == "enter_msg")
            u.enter_msg = value;
        else if (key == "exit_msg")
            u.exit_msg = value;
        else if (key == "arrested")
            u.arrested = flagValue(value);
        else if (key == "unread")
            u.unread = flagValue(value);
        else if (key == "charecho")
            u.charecho = flagValue(value);
        else if (key == "expires")
            u.expires = flagValue(value);
        else if (key == "forward_email")
            u.forward_email = flagValue(value);
        else if (key == "verified_email")
            u.verified_email = flagValue(value);
        else if (key == "verification_code")
            u.verification_code = wholeValue<std::int32_t>(value);
        else if (key == "unarrest_lev")
            u.unarrest_lev = wholeValue<std::int16_t>(value);
    }
}

// The caller puts the name into the slot first; it is brought to proper case here and decides
// which files are read. With checkExists off, a missing ".D" file is no failure: the slot keeps
// its other fields, loses its profile and the result is true.
bool loadUser(Server& s, int slot, bool checkExists) {
    if (slot < 0 || slot > slotCount(s)) return false;
    UserSlot& u = s.users[slot];
    u.name = properCase(u.name);
    const std::string data = userFilePath(s, u.name, ".D");
    if (data.empty() || (checkExists && !storedExists(s, data))) return false;
    if (auto text = readStored(s, data)) applyUserData(u, *text);
    clearProfile(u);
    if (auto text = readStored(s, userFilePath(s, u.name, ".P"))) {
        const std::vector<std::string> lines = splitLines(*text);
        // Profile lines are numbered from 1, so the first line of the file goes to profile[1];
        // lines after the fifteenth are ignored.
        for (size_t i = 0; i < lines.size() && i < 15; ++i) u.profile[i + 1] = lines[i];
    }
    return true;
}

std::string readPassword(const Server& s, std::string_view name) {
    const std::string data = userFilePath(s, name, ".D");
    if (data.empty()) return "";
    auto text = readStored(s, data);
    if (!text) return "";
    // Read into a local record, so neither slot 0 nor a logged-on user's slot is disturbed.
    UserSlot record;
    applyUserData(record, *text);
    return record.password;
}

bool saveUser(Server& s, const UserSlot& u, StoreDone done) {
    return writeUserFiles(s, u, true, false, std::move(done));
}

bool saveUserNow(Server& s, const UserSlot& u) {
    return writeUserFiles(s, u, true, true);
}

// The caller has already filled in the name, password and the other details; only the fields a new
// account must start with are reset here. A name that cannot be an account is reported through
// done(false), and nothing is written.
void createUser(Server& s, UserSlot& u, StoreDone done) {
    if (userFilePath(s, u.name, ".D").empty()) {
        if (done) done(false);
        return;
    }
    clearProfile(u);
    u.forward_email = false;
    u.verified_email = false;
    u.unarrest_lev = 0;
    // The first logon follows at once; a slot keeps its last occupant's time.
    if (s.platform.clock) u.lastlogin = s.platform.clock->localSeconds();
    logEvent(s, "Creating new user, ~FB" + u.name);
    appendHistory(s, u.name, "~FB~OLAccount was initially created~RS");
    // The account is written whole in one step: an empty ".D" in between would
    // be an account without a password.
    writeUserFiles(s, u, false, false, std::move(done));
    if (s.platform.console) s.platform.console->refreshTree("USER DATA");
}

// A name counts as taken when it has a file or when a slot from 1 up holds it, so a newcomer who
// has no file yet still reserves his name. True therefore does not promise that loadUser will find
// an account.
bool userExists(const Server& s, std::string_view name) {
    const std::string data = userFilePath(s, name, ".D");
    if (data.empty()) return false;
    if (storedExists(s, data)) return true;
    // Slot 0 only borrows accounts, and may still hold one just deleted.
    for (int i = 1; i <= slotCount(s); ++i)
        if (equalsNoCase(s.users[i].name, name)) return true;
    return false;
}

void deleteUser(Server& s, std::string_view name, bool refreshConsole) {
    // One check is enough for all four files, because the extension plays no part in whether
    // userFilePath accepts a name.
    if (userFilePath(s, name, ".D").empty()) return;
    for (const char* ext : {".D", ".P", ".His", ".M"}) storeRemove(s, userFilePath(s, name, ext));
    if (refreshConsole && s.platform.console) s.platform.console->refreshTree("USER DATA");
}

// Works in two passes: the accounts are first judged one by one through slot 0, then the expired
// ones are deleted, so the folder does not change while its listing is being worked through.
// Without slots or a clock nothing is judged and both counts are 0.
std::pair<int, int> purgeUsers(Server& s) {
    if (s.users.empty() || !s.platform.clock) return {0, 0};
    const int period = s.config.purge_period < 1 ? 45 : s.config.purge_period;
    const double now = s.platform.clock->localSeconds();
    std::vector<std::string> doomed;
    int kept = 0;
    // The listing comes from the disk, so queued writes have to be there before it is taken.
    settleStores(s);
    for (const auto& file : listFiles(dataPath(s, "Users"), ".D")) {
        const std::string name = file.substr(0, file.size() - 2);
        // Only files named as the account routines name them are accounts.
        if (name.empty() || hasNonLetters(name) || toLower(name) + ".D" != file) continue;
        UserSlot fresh;
        fresh.name = name;
        // Each account starts from a fresh slot; a file lacking a line would otherwise be judged
        // by the last login or expiry flag of the account before it.
        s.users[0] = fresh;
        loadUser(s, 0, false);
        // Whole days after rounding: with a period of 45, an absence of 45.4 days counts as 45 and
        // is kept, while 45.5 counts as 46 and is purged. The account must also have its expires
        // flag set and its user must be away.
        const double days = std::round((now - s.users[0].lastlogin) / 86400);
        if (days > period && s.users[0].expires && !isOnline(s, name))
            doomed.push_back(s.users[0].name);
        else
            ++kept;
    }
    // The console tree is refreshed once after the loop instead of for each account.
    for (const auto& name : doomed) deleteUser(s, name, false);
    if (!doomed.empty() && s.platform.console) s.platform.console->refreshTree("USER DATA");
    return {static_cast<int>(doomed.size()), kept};
}

void appendHistory(Server& s, std::string_view name, std::string_view text) {
    const std::string path = userFilePath(s, name, ".His");
    if (path.empty()) return;
    const double now = s.platform.clock ? s.platform.clock->localSeconds() : 0;
    ensureUsersFolder(s);
    storeAppend(s, path, logStamp(now) + std::string(text) + "\r\n");
    if (s.platform.console) s.platform.console->refreshTree("UH " + toUpper(name));
}

// Updates the slot and the server's counters but saves nothing. The previous lastlogin and
// wasonfor are overwritten, so anything that shows the user his last visit must read them before
// this call.
void markLogon(Server& s, UserSlot& u) {
    if (u.remote) u.lastsite = "Netlink";
    ++u.logins;
    u.wasonfor = 0;
    if (s.platform.clock) u.lastlogin = s.platform.clock->localSeconds();
    s.loginsCounted += 1;
    u.listening = true;
    showUserCount(s);
    if (s.platform.console) s.platform.console->refreshTree("UD " + toUpper(u.name));
    // Comes after the other updates and replaces whatever room the slot had, so an arrested user
    // starts in the jail.
    if (u.arrested) u.room = "Jail";
}
