// Small shared routines: lookups by name, word splitting, settings lines,
// character rules, padding, times, ordinals, framed title lines, sorting.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Server;

// Lookups; every name comparison is by upper-casing both sides.
int countLoggedOn(const Server& s);
int findUser(const Server& s, std::string_view name); // logged-on slot or 0
bool isOnline(const Server& s, std::string_view name);
std::string matchUserName(const Server& s, std::string_view text); // exact, then prefix
int findRoom(const Server& s, std::string_view text);              // index or 0
bool isInvited(const Server& s, int slot, std::string_view roomName);

// Words. splitWords fills s.words (21 words, single spaces separate).
void splitWords(Server& s, std::string_view line);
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
bool isValidName(const Server& s, std::string_view name);

// Leading number of a text, as "Val" reads it: optional sign, digits, optional
// fraction and exponent; 0 when the text does not begin with a number.
double leadingNumber(std::string_view text);
// True when the whole trimmed text is a number.
bool isNumber(std::string_view text);
// True when the text (leading spaces aside) begins with a number.
bool beginsWithNumber(std::string_view text);

// Columns of text: a valid UTF-8 sequence is one character and one column;
// any other byte (8-bit text) is one of each.
std::size_t charLength(std::string_view text, std::size_t at);
int columnCount(std::string_view text);
// The longest start of the text that fills at most that many columns.
std::string_view columnPrefix(std::string_view text, int columns);
// The last character of the text removed (a whole UTF-8 sequence).
void dropLastCharacter(std::string& text);

// Formatting and time.
std::string padText(std::string_view text, int width, char fill = ' ');
struct Span {
    long days;
    int hours, minutes, seconds;
};
Span splitSeconds(double seconds);
std::string timeSpan(long days, int hours, int minutes, bool ago);
std::string timeSpanOf(double seconds, bool ago);
const char* ordinalSuffix(int number);
// The framed title line of listings, 73 columns; a title longer than 65
// characters is cut to 65.
std::string boxLine(std::string_view title, std::string_view corner, std::string_view line,
                    std::string_view titleColour);
// The rule line "~FR+~FG" 71 "-" "~FR+~RS" CR LF.
std::string ruleLine();
void sortStrings(std::vector<std::string>& items);

// Broken-down local time of "local seconds" (see Clock).
struct LocalTime {
    int year, month, day, hour, minute, second, weekday; // month 1..12, weekday 0 = Sunday
};
LocalTime breakDown(double localSeconds);
double localSecondsOf(int year, int month, int day, int hour, int minute, int second);
// "mm-dd-yyyy hh:nnam  " as logbook and history lines begin.
std::string logStamp(double localSeconds);
// "Sunday 19th December 1999 at 14:05".
std::string dateLine(double localSeconds);
extern const char* const weekdayNames[7];
extern const char* const monthNames[12];

// Wildcard match: "*" any run, "?" one character, "#" one digit, "[...]" one
// of the listed characters.
bool wildcardMatch(std::string_view pattern, std::string_view text);
// Ban lists: 0 Misc/BannedUsers.S, 1 Misc/BannedSites.S, 2 Misc/BannedNews.S.
bool isListed(const Server& s, std::string_view text, int list);

// Message files: blocks of non-empty lines separated by empty lines.
int countMessages(const std::string& path);
void deleteMessage(Server& s, const std::string& path, int number);

// Splits a long text into pieces for sending: the whole rest when shorter than
// 726 characters, else up to and including the first CR LF at or after
// position 725 (counting from 1), else the first 725 characters.
std::vector<std::string> splitForSending(std::string_view text);
