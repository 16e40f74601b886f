/*
 * Turns a fault in a setting or a flag into one line of text and hands it to logEvent, with what
 * is used instead after a semicolon.
 */
#include "core/settingreport.h"

#include <string>

#include "core/output.h"

void reportSetting(Server& s, SettingFault fault, std::string_view key, std::string_view value,
                   std::string_view instead) {
    std::string line;
    if (fault == SettingFault::unknownKey) {
        line = "Unknown setting " + std::string(key) + " in fenmarrow.s";
    } else {
        // noSuchFont is the last branch of the chain, so a fault added to SettingFault without a
        // branch here would be reported as a missing font.
        const char* what = fault == SettingFault::notNumber    ? " is not a number"
                           : fault == SettingFault::outOfRange ? " is out of range"
                           : fault == SettingFault::notYesOrNo ? " is not yes or no"
                                                               : " names no font in Figlets";
        line = "Setting " + std::string(key) + " = " + std::string(value) + what;
    }
    logEvent(s, "~FR" + line + "; " + std::string(instead));
}

void reportUnknownFlag(Server& s, std::string_view flag) {
    logEvent(s, "~FRUnknown flag " + std::string(flag) + "; ignored");
}
