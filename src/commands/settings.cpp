// The commands with which a user looks after his own account, leaves, or
// marks himself away.
#include <cmath>

#include "accounts/userfile.h"
#include "commands/commands.h"
#include "core/commandtable.h"
#include "core/connection.h"
#include "core/output.h"
#include "core/server.h"
#include "core/slots.h"
#include "core/telnetoptions.h"
#include "core/text.h"
#include "mail/editor.h"

namespace {

// Declared early because cmdPasswd calls it before its definition.
void cmdCls(Server& s, int slot, const CommandCall&);

const char* const remoteRefusal = "This command is unavailable to remote users\r\n";

// Whether a typed password matches the stored one.
bool passwordMatches(Server& s, int slot, const std::string& typed) {
    const std::string& stored = s.users[slot].password;
    // Without a hasher, or for an account with no stored password, no typed word matches.
    if (!s.platform.hasher || stored.empty()) return false;
    // The stored text goes in with the typed word, so that the same password gives the same text
    // again and the two can be compared directly.
    const std::string crypted = s.platform.hasher->crypt(typed, stored);
    // An empty result counts as a failed hash, not as a match.
    return !crypted.empty() && crypted == stored;
}

void cmdDesc(Server& s, int slot, const CommandCall& call) {
    UserSlot& u = s.users[slot];
    if (call.args.empty()) {
        sendLine(s, slot, "Your description is: " + u.desc);
        return;
    }
    // Colour codes do not count toward the 30 characters, so "~FRhi" measures 2.
    if (visibleLength(call.args) > 30) {
        sendLine(s, slot, "Description too long");
        return;
    }
    u.desc = call.args;
    sendLine(s, slot, "Description set");
}

void cmdEntpro(Server& s, int slot, const CommandCall&) {
    if (s.users[slot].remote) {
        sendTo(s, remoteRefusal, slot);
        return;
    }
    const std::string name = s.users[slot].name;
    // The user's own name is the exception, so the notice is meant for the others in the room.
    writeRoomExcept(s, s.users[slot].room, "~FT" + name + " starts to write a profile\r\n", name);
    startEditor(s, slot, editProfile);
}

void cmdPasswd(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 2) {
        sendLine(s, slot, "Usage: passwd <old password> <new password>");
        return;
    }
    // The count above guarantees exactly two words, so both elements exist.
    const auto words = splitWordsOf(call.args);
    if (!passwordMatches(s, slot, words[0])) {
        sendLine(s, slot, "Passwords do not match");
        return;
    }
    if (words[1].size() <= 3) {
        sendLine(s, slot, "New password too short");
        return;
    }
    // The login dialogue takes only letters and digits; any other password
    // could never be typed there again.
    if (hasBadPasswordChars(words[1])) {
        sendLine(s, slot, "New password may hold only numbers and letters");
        return;
    }
    // The hasher needs no test here: passwordMatches returns false without one, so this line is
    // not reached.
    s.users[slot].password = s.platform.hasher->crypt(words[1], "");
    // Pushes the line with both typed passwords off the screen.
    cmdCls(s, slot, {});
    // Said once the account is on disk: a change the user was told of must
    // survive a crash or a full disk.
    const std::uint64_t serial = s.users[slot].serial;
    Server* server = &s;
    // The callback holds copies of the slot number and serial, not references to locals, which no
    // longer exist once this function has returned.
    saveUser(s, s.users[slot], [server, slot, serial](bool saved) {
        if (sameConnection(*server, slot, serial))
            sendLine(*server, slot, saved ? "Password changed" : notSavedText);
    });
}

void cmdAge(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Usage: age <age>");
        return;
    }
    if (hasNonDigits(call.args)) {
        sendLine(s, slot, "Your age must be a number");
        return;
    }
    // Leading zeros are dropped for the range test only: "007" is tested as 7, and "000", which
    // has no other digit, as 0. The age is stored as typed.
    const std::size_t digits = call.args.find_first_not_of('0');
    const std::string value = digits == std::string::npos ? "0" : call.args.substr(digits);
    // The length is tested first, so std::stoi sees at most three digits and cannot overflow.
    if (value.size() > 3 || std::stoi(value) > 120) {
        sendLine(s, slot, "Now be reasonable");
        return;
    }
    s.users[slot].age = call.args;
    sendLine(s, slot, "Age set to " + call.args);
}

void cmdGender(Server& s, int slot, const CommandCall& call) {
    const std::string word = toLower(splitWordsOf(call.args)[0]);
    std::string gender;
    if (word == "m" || word == "male")
        gender = "Male";
    else if (word == "f" || word == "female")
        gender = "Female";
    else if (word == "n" || word == "neither")
        gender = "Neither";
    // An unknown word has left gender empty, so the stored value stays as it was.
    if (gender.empty()) {
        sendLine(s, slot, "Usage: gender male/female/neither");
        return;
    }
    s.users[slot].gender = gender;
    sendLine(s, slot, "Gender set to " + gender);
}

void cmdColor(Server& s, int slot, const CommandCall&) {
    static const char* const foreground[][2] = {
        {"OL", "Bold"},
        {"UL", "Underline"},
        {"LI", "Blinking"},
        {"RV", "Reverse"},
        {"FK", "Foreground Black"},
        {"FR", "Foreground Red"},
        {"FG", "Foreground Green"},
        {"FY", "Foreground Yellow"},
        {"FB", "Foreground Blue"},
        {"FM", "Foreground Magenta"},
        {"FT", "Foreground Turquiose"},
        {"FW", "Foreground White"},
    };
    static const char* const background[][2] = {
        {"BK", "Background Black"},     {"BR", "Background Red"},   {"BG", "Background Green"},
        {"BY", "Background Yellow"},    {"BB", "Background Blue"},  {"BM", "Background Magenta"},
        {"BT", "Background Turquiose"}, {"BW", "Background White"},
    };
    auto line = [](const char* const code[2]) {
        // The code is written twice: in "~FRFR" the first pair sets the colour, and the second is
        // printed in it to show which code was used.
        return std::string("~") + code[0] + code[0] + ": FENMARROW VIDEO TEST~RS " + code[1] +
               "\r\n";
    };
    std::string first;
    for (const auto& code : foreground) first += line(code);
    // The two tables go out separately, each under the 725 characters at which the listings split;
    // together they would pass it.
    sendTo(s, first, slot);
    std::string second;
    for (const auto& code : background) second += line(code);
    sendTo(s, second, slot);
}

void cmdCharecho(Server& s, int slot, const CommandCall&) {
    UserSlot& u = s.users[slot];
    u.charecho = !u.charecho;
    sendLine(s, slot,
             std::string("Your charictor echoing mode is now set to ") +
                 (u.charecho ? "~FGON" : "~FROFF"));
}

void cmdPager(Server& s, int slot, const CommandCall& call) {
    if (call.args.empty()) {
        sendLine(s, slot,
                 "Your pager is currently set to ~FM~OL" + std::to_string(s.users[slot].pager));
        return;
    }
    const double value = std::floor(leadingNumber(call.args));
    // Checked before the conversion to int, so a huge number cannot overflow. Written as a negated
    // range, it also refuses a value that is not a number. As the fraction is already cut off,
    // "11.9" is refused as 11 and "99.5" is taken as 99.
    if (!(value >= 12 && value < 100)) {
        sendLine(s, slot, "Pager value must be greater than 11 and less than 100 ");
        return;
    }
    s.users[slot].pager = static_cast<int>(value);
    sendLine(s, slot, "Pager now set to ~FM~OL" + std::to_string(s.users[slot].pager));
}

// inmsg and outmsg: the phrase shown as a user enters or leaves a room.
void setRoomPhrase(Server& s, int slot, const std::string& args, std::string UserSlot::*field,
                   const char* tooBig, const char* usage, const char* done) {
    // This counts characters as typed, colour codes included, unlike the description: "~FRhi"
    // counts as 5.
    if (args.size() > 40) {
        sendLine(s, slot, tooBig);
        return;
    }
    if (args.empty()) {
        sendLine(s, slot, usage);
        return;
    }
    // The field is a pointer to member, so inmsg and outmsg share these checks and differ only in
    // the string they set and their texts.
    s.users[slot].*field = args;
    sendLine(s, slot, done);
}

void cmdInmsg(Server& s, int slot, const CommandCall& call) {
    setRoomPhrase(s, slot, call.args, &UserSlot::enter_msg, "Enter message is too big",
                  "Usage: inmsg <enter message>", "Enterance message sent");
}

void cmdOutmsg(Server& s, int slot, const CommandCall& call) {
    setRoomPhrase(s, slot, call.args, &UserSlot::exit_msg, "Exit message is too big",
                  "Usage: outmsg <enter message>", "Exit message sent");
}

void cmdEmail(Server& s, int slot, const CommandCall& call) {
    UserSlot& u = s.users[slot];
    if (call.args.empty()) {
        sendLine(s, slot, "Your email address is set to " + u.email);
        return;
    }
    const std::size_t at = call.args.find('@');
    if (at == std::string::npos || (at == 0 && call.args.size() > 1)) {
        sendLine(s, slot, "Bad email address");
        return;
    }
    // Typing the same address again stops here, so it does not cost the user his verification.
    if (call.args == u.email) {
        sendLine(s, slot, "Your address is already set to " + call.args);
        return;
    }
    // Verification belongs to one address. A new one turns forwarding off and gets a fresh code,
    // so a code mailed to the old address cannot confirm it.
    u.forward_email = false;
    u.verified_email = false;
    u.verification_code = newVerificationCode();
    u.email = call.args;
    sendLine(s, slot,
             "Your email address has been set to " + call.args +
                 "\r\nYou may now use the .sendver command to send a verification code to this "
                 "address. Once you receive the code, use .verify so that you can receive email "
                 "forwarding of all your smail.");
}

void cmdVerify(Server& s, int slot, const CommandCall& call) {
    UserSlot& u = s.users[slot];
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Usage: verify <verification code>");
        return;
    }
    // Tested before the code, so a stray verify cannot switch off the forwarding of a user who has
    // already passed.
    if (u.verified_email) {
        sendLine(s, slot, "You have already verifyed");
        return;
    }
    // The code is compared as text after spaces are removed, so the digits must match exactly:
    // "0123" does not stand for 123.
    if (std::to_string(u.verification_code) != replaceAll(call.args, " ", "")) {
        u.forward_email = false;
        // One guess per code: a wrong one spends it, and only a new sendver
        // mails the next, so the six digits cannot be tried one by one.
        u.verification_code = newVerificationCode();
        sendLine(s, slot, "~OL~FRVerification failure~RS");
        return;
    }
    // Success also switches forwarding on; the forwarding command can turn it off again.
    u.verified_email = true;
    u.forward_email = true;
    sendTo(s,
           "~OL~FG~LIVerification success!~RS\r\n"
           " You may now use the .forward command to enable your smail forwarding to\r\n"
           " your email address. Use .email to set your email address. When you reset\r\n"
           " email addresses you will have to reverify.\r\n",
           slot);
}

void cmdForwarding(Server& s, int slot, const CommandCall&) {
    UserSlot& u = s.users[slot];
    // Together with the reset in cmdEmail, this keeps forwarding from being switched on for an
    // unconfirmed address.
    if (!u.verified_email) {
        sendLine(s, slot, "You must use sendver and verify before receiving email forwards");
        return;
    }
    u.forward_email = !u.forward_email;
    sendLine(s, slot,
             std::string("Your smail forwarding has been set to ") +
                 (u.forward_email ? "~FG~OLON~RS" : "~FR~OLOFF~RS"));
}

void cmdHomepage(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Usage: homepage <url>");
        return;
    }
    if (call.args.size() > 60) {
        sendLine(s, slot, "URL too long");
        return;
    }
    s.users[slot].homepage = call.args;
    sendLine(s, slot, "Your homepage has been set to " + call.args);
}

void cmdIcq(Server& s, int slot, const CommandCall& call) {
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Usage: icq unset/<ICQ number>");
        return;
    }
    // The word is tested before the digit check, which would otherwise refuse it.
    if (equalsNoCase(call.args, "unset")) {
        s.users[slot].icq = "Unset";
        sendLine(s, slot, "Your ICQ number is now unset");
        return;
    }
    if (hasNonDigits(call.args)) {
        sendLine(s, slot, "Your ICQ number may be a number only");
        return;
    }
    // The number is kept as text, so the limit is on its length: nine characters pass, ten do not,
    // and leading zeros count.
    if (call.args.size() >= 10) {
        sendLine(s, slot, "ICQ numbers may only be up to nine digits");
        return;
    }
    s.users[slot].icq = call.args;
    sendLine(s, slot, "Your ICQ number has been set to " + call.args);
}

void cmdSuicide(Server& s, int slot, const CommandCall& call) {
    if (s.users[slot].remote) {
        sendTo(s, remoteRefusal, slot);
        return;
    }
    if (wordCount(call.args) != 1) {
        sendLine(s, slot, "Usage: suicide <your password>");
        return;
    }
    if (!passwordMatches(s, slot, call.args)) {
        sendLine(s, slot, "Incorrect password");
        return;
    }
    // Nothing is deleted here. The password only leads to the question, and the stage and confirm
    // value set below record that an answer is awaited.
    sendPrompt(s, "Are you sure you want to do this?", slot);
    // The connection may have ended while the prompt was sent, and the stage must not then be
    // written into a slot that is no longer in use.
    if (!s.users[slot].inUse) return;
    s.users[slot].stage = stageConfirm;
    s.users[slot].confirm = 3;
}

void cmdAfk(Server& s, int slot, const CommandCall& call) {
    UserSlot& u = s.users[slot];
    // A muzzled user can still go afk, but his message is left out, so this is no way round the
    // muzzle.
    const std::string message = u.muzzled ? "" : call.args;
    u.afk = true;
    writeRoom(s, u.room, "~FT" + u.name + " goes afk... " + message + "\r\n");
}

void cmdCls(Server& s, int slot, const CommandCall&) {
    std::string text;
    // Five lines more than a page push the old text out of view: a page length of 24 gives 29 line
    // breaks.
    for (int i = 0; i < pageLength(s.users[slot]) + 5; ++i) text += "\r\n";
    sendTo(s, text, slot);
}

void cmdQuit(Server& s, int slot, const CommandCall&) {
    dropConnection(s, slot, LeaveReason::quit);
}

} // namespace

constexpr CommandRow settingsCommands[] = {
    {"desc", 1, cmdDesc},         {"entpro", 1, cmdEntpro},
    {"passwd", 1, cmdPasswd},     {"cls", 1, cmdCls},
    {"age", 1, cmdAge},           {"gender", 1, cmdGender},
    {"color", 1, cmdColor},       {"charecho", 0, cmdCharecho},
    {"pager", 1, cmdPager},       {"inmsg", 2, cmdInmsg},
    {"outmsg", 2, cmdOutmsg},     {"email", 2, cmdEmail},
    {"verify", 2, cmdVerify},     {"forwarding", 2, cmdForwarding},
    {"homepage", 2, cmdHomepage}, {"icq", 2, cmdIcq},
    {"suicide", 0, cmdSuicide},   {"quit", 0, cmdQuit},
    {"afk", 2, cmdAfk},
};

void registerSettingsCommands(Server& s) {
    addCommands(s, settingsCommands);
}
