// What the operator is told about a setting of fenmarrow.s or a program flag
// that cannot be taken as written: one logbook line naming it, the bad value
// and what is used instead. Every reader of settings reports through here, so
// the texts stay the same wherever a setting is read.
#pragma once

#include <string_view>

struct Server;

enum class SettingFault {
    notNumber,  // "Setting maxUsers = lots is not a number; using 100"
    outOfRange, // "Setting maxUsers = 99999 is out of range; ..."
    notYesOrNo, // "Setting web_show_email = maybe is not yes or no; using no"
    noSuchFont, // "Setting figlet = Gothic names no font in Figlets; using none"
    unknownKey, // "Unknown setting colour_mode in fenmarrow.s; ignored"
};

// instead is what follows the "; ": "using 100", "ignored", ...
void reportSetting(Server& s, SettingFault fault, std::string_view key, std::string_view value,
                   std::string_view instead);
// "Unknown flag -prot; ignored"
void reportUnknownFlag(Server& s, std::string_view flag);
