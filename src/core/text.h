// Small shared text routines: word splitting, case and trimming, settings
// lines, character rules, numbers, wildcards and sorting.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Server;

// Words: 21 of them, single spaces separate, the last one word alone.
std::array<std::string, 21> splitWordsOf(std::string_view line);
int wordCount(std::string_view text);
std::string afterFirstWord(std::string_view text);
std::string withoutLastWord(std::string_view text);
std::string dropLastChar(std::string_view text);
std::string properCase(std::string_view text);

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
std::string trim(std::string_view text);
std::string trimRight(std::string_view text);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
bool startsWith(std::string_view text, std::string_view prefix);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// A settings line: key (trimmed, lower case) and value (trimmed), or nothing.
std::optional<std::pair<std::string, std::string>> parseSetting(std::string_view line);
// A settings-file line after tabs become spaces and trimming: nothing for blank
// lines, comments (";") and lines without a usable "=".
std::optional<std::pair<std::string, std::string>> parseSettingsLine(std::string_view line);

bool isYes(std::string_view text);
const char* yesNo(bool value);

bool hasNonLetters(std::string_view text);
bool hasBadPasswordChars(std::string_view text);
bool hasNonDigits(std::string_view text);

// Leading number of a text, as "Val" reads it: optional sign, digits, optional
// fraction and exponent; 0 when the text does not begin with a number.
double leadingNumber(std::string_view text);
// True when the whole trimmed text is a number.
bool isNumber(std::string_view text);
// True when the text (leading spaces aside) begins with a number.
bool beginsWithNumber(std::string_view text);

// Wildcard match: "*" any run, "?" one character, "#" one digit, "[...]" one
// of the listed characters.
bool wildcardMatch(std::string_view pattern, std::string_view text);
void sortStrings(std::vector<std::string>& items);
