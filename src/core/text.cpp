#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/files.h"
#include "core/output.h"
#include "core/server.h"

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char upperOf(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char lowerOf(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The characters that end a word for properCase.
bool isWordBreak(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
    return toUpper(haystack).find(toUpper(needle)) != std::string::npos;
}

// Length of the number at the start of text (after optional sign), 0 if none.
size_t numberLength(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        size_t fraction = 0;
        while (j < text.size() && isDigit(text[j])) {
            ++j;
            ++fraction;
        }
        if (digits + fraction > 0) {
            i = j;
            digits += fraction;
        }
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t expDigits = 0;
        while (j < text.size() && isDigit(text[j])) {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0) i = j;
    }
    return i;
}

double parseNumber(std::string_view number) {
    // from_chars rejects a leading "+" and a bare "." prefix such as ".5"; give it
    // a form it reads, independently of the host's locale.
    std::string form(number);
    bool negative = false;
    if (!form.empty() && (form[0] == '+' || form[0] == '-')) {
        negative = form[0] == '-';
        form.erase(0, 1);
    }
    if (!form.empty() && form[0] == '.') form.insert(0, "0");
    double value = 0;
    const auto result = std::from_chars(form.data(), form.data() + form.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        const bool tiny =
            form.find("e-") != std::string::npos || form.find("E-") != std::string::npos;
        value = tiny ? 0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

// About 300 000 years: far beyond any real time, well inside the integer types.
constexpr double maxSeconds = 1e13;

std::string twoDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// One element of a wildcard pattern at p matched against c; advances p past it.
// Returns false when the element does not match c.
bool matchElement(std::string_view pattern, size_t& p, char c) {
    const char e = pattern[p];
    if (e == '?') {
        ++p;
        return true;
    }
    if (e == '#') {
        ++p;
        return isDigit(c);
    }
    if (e == '[') {
        size_t close = pattern.find(']', p + 1);
        if (close != std::string_view::npos) {
            std::string_view list = pattern.substr(p + 1, close - p - 1);
            p = close + 1;
            bool negate = !list.empty() && list[0] == '!';
            if (negate) list.remove_prefix(1);
            bool found = false;
            for (size_t i = 0; i < list.size() && !found; ++i) {
                if (i + 2 < list.size() && list[i + 1] == '-') {
                    auto lo = static_cast<unsigned char>(list[i]);
                    auto hi = static_cast<unsigned char>(list[i + 2]);
                    auto uc = static_cast<unsigned char>(c);
                    found = uc >= lo && uc <= hi;
                    i += 2;
                } else {
                    found = list[i] == c;
                }
            }
            return found != negate;
        }
        // An unclosed "[" is an ordinary character.
    }
    ++p;
    return e == c;
}

} // namespace

// ---- Lookups ----

int countLoggedOn(const Server& s) {
    int count = 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].inUse && s.users[i].stage > stageRetype) ++count;
    return count;
}

int findUser(const Server& s, std::string_view name) {
    if (name.empty()) return 0;
    for (int i = 1; i <= slotCount(s); ++i)
        if (s.users[i].stage > stageRetype && equalsNoCase(s.users[i].name, name)) return i;
    return 0;
}

bool isOnline(const Server& s, std::string_view name) {
    return !name.empty() && findUser(s, name) != 0;
}

std::string matchUserName(const Server& s, std::string_view text) {
    if (text.empty()) return "";
    for (int i = 1; i <= slotCount(s); ++i)
        if (equalsNoCase(s.users[i].name, text)) return s.users[i].name;
    for (int i = 1; i <= slotCount(s); ++i)
        if (startsWithNoCase(s.users[i].name, text)) return s.users[i].name;
    return "";
}

int findRoom(const Server& s, std::string_view text) {
    if (text.empty()) return 0;
    for (size_t i = 0; i < s.rooms.size(); ++i)
        if (startsWithNoCase(s.rooms[i].name, text)) return static_cast<int>(i);
    return 0;
}

bool isInvited(const Server& s, int slot, std::string_view roomName) {
    if (roomName.empty() || slot < 0 || slot > slotCount(s)) return false;
    return s.users[slot].invites.find(toUpper(roomName)) != std::string::npos;
}

// ---- Words ----

void splitWords(Server& s, std::string_view line) {
    s.words = splitWordsOf(line);
}

std::array<std::string, 21> splitWordsOf(std::string_view line) {
    std::array<std::string, 21> words;
    for (auto& word : words) {
        size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            word = std::string(line);
            line = {};
        } else {
            word = std::string(line.substr(0, space));
            line.remove_prefix(space + 1);
        }
    }
    return words;
}

int wordCount(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] == ' ') return -1;
    int count = 1;
    bool flag = false;
    for (char c : text) {
        if (c == ' ' && !flag) {
            ++count;
            flag = true;
        } else {
            flag = false;
        }
    }
    return count;
}

std::string afterFirstWord(std::string_view text) {
    size_t space = text.find(' ');
    return space == std::string_view::npos ? "" : std::string(text.substr(space + 1));
}

std::string withoutLastWord(std::string_view text) {
    std::string t = trimRight(text);
    size_t space = t.rfind(' ');
    return space == std::string::npos ? "" : trimRight(t.substr(0, space));
}

std::string dropLastChar(std::string_view text) {
    return text.size() < 2 ? "" : std::string(text.substr(0, text.size() - 1));
}

std::string properCase(std::string_view text) {
    std::string out(text);
    bool start = true;
    for (char& c : out) {
        c = start ? upperOf(c) : lowerOf(c);
        start = isWordBreak(c);
    }
    return out;
}

std::string toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperOf(c);
    return out;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerOf(c);
    return out;
}

std::string trim(std::string_view text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string trimRight(std::string_view text) {
    size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? "" : std::string(text.substr(0, last + 1));
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperOf(a[i]) != upperOf(b[i])) return false;
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// ---- Settings lines ----

std::optional<std::pair<std::string, std::string>> parseSetting(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq == line.size() - 1) return std::nullopt;
    return std::make_pair(toLower(trim(line.substr(0, eq))), trim(line.substr(eq + 1)));
}

std::optional<std::pair<std::string, std::string>> parseSettingsLine(std::string_view line) {
    std::string clean = trim(replaceAll(line, "\t", " "));
    if (clean.empty() || clean[0] == ';') return std::nullopt;
    return parseSetting(clean);
}

bool isYes(std::string_view text) {
    return equalsNoCase(text, "YES") || equalsNoCase(text, "TRUE") || equalsNoCase(text, "ON");
}

const char* yesNo(bool value) {
    return value ? "Yes" : "No";
}

// ---- Character rules ----

bool hasNonLetters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isLetter(c); });
}

bool hasBadPasswordChars(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return !isLetter(c) && !isDigit(c); });
}

bool hasNonDigits(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isDigit(c); });
}

bool isValidName(const Server& s, std::string_view name) {
    if (name.size() < 3 || name.size() > 12 || hasNonLetters(name)) return false;
    for (const auto& swear : s.swears)
        if (!swear.empty() && containsNoCase(name, swear)) return false;
    return true;
}

// ---- Numbers ----

double leadingNumber(std::string_view text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    size_t length = numberLength(text);
    return length == 0 ? 0 : parseNumber(text.substr(0, length));
}

bool beginsWithNumber(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    return start != std::string_view::npos && numberLength(text.substr(start)) > 0;
}

bool isNumber(std::string_view text) {
    std::string t = trim(text);
    return !t.empty() && numberLength(t) == t.size();
}

// ---- Columns ----

std::size_t charLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;  // no overlong forms
        if (lead == 0xed) high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f; // nothing above U+10FFFF
    } else {
        return 1;
    }
    if (at + length > text.size()) return 1;
    if (byte(at + 1) < low || byte(at + 1) > high) return 1;
    for (std::size_t i = at + 2; i < at + length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 1;
    return length;
}

int columnCount(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i)) ++columns;
    return columns;
}

std::string_view columnPrefix(std::string_view text, int columns) {
    std::size_t end = 0;
    for (int taken = 0; end < text.size() && taken < columns; ++taken) end += charLength(text, end);
    return text.substr(0, end);
}

void dropLastCharacter(std::string& text) {
    if (text.empty()) return;
    // A sequence is at most four bytes: find the one that ends the text.
    for (std::size_t back = std::min<std::size_t>(4, text.size()); back > 1; --back) {
        const std::size_t at = text.size() - back;
        if (charLength(text, at) == back) {
            text.erase(at);
            return;
        }
    }
    text.pop_back();
}

// ---- Formatting ----

std::string padText(std::string_view text, int width, char fill) {
    if (width < 0) width = 0;
    const int visible = visibleLength(text);
    if (visible < width) return std::string(text) + std::string(width - visible, fill);
    if (visible == width) return std::string(text);
    // Cut to the width plus the colour codes, counted in characters.
    const int codes = columnCount(text) - visible;
    return std::string(columnPrefix(text, width + codes));
}

Span splitSeconds(double seconds) {
    // A clock set back can give a negative span; it reads as no time at all.
    seconds = !(seconds > 0) ? 0 : std::min(seconds, maxSeconds);
    Span span{};
    span.days = static_cast<long>(std::floor(seconds / 86400));
    double rest = seconds - static_cast<double>(span.days) * 86400;
    span.hours = static_cast<int>(std::floor(rest / 3600));
    rest -= span.hours * 3600.0;
    span.minutes = static_cast<int>(std::floor(rest / 60));
    rest -= span.minutes * 60.0;
    span.seconds = static_cast<int>(std::floor(rest));
    return span;
}

std::string timeSpan(long days, int hours, int minutes, bool ago) {
    std::vector<std::string> parts;
    auto part = [&](long n, const char* unit) {
        parts.push_back(std::to_string(n) + " " + unit + (n == 1 ? "" : "s"));
    };
    if (days > 0) part(days, "day");
    if (hours != 0) part(hours, "hour");
    if (minutes != 0) part(minutes, "minute");
    std::string text;
    if (parts.empty())
        text = "Just a few seconds";
    else if (parts.size() == 1)
        text = parts[0];
    else if (parts.size() == 2)
        text = parts[0] + " and " + parts[1];
    else
        text = parts[0] + ", " + parts[1] + ", and " + parts[2];
    if (ago) text += " ago";
    return text;
}

std::string timeSpanOf(double seconds, bool ago) {
    Span span = splitSeconds(seconds);
    return timeSpan(span.days, span.hours, span.minutes, ago);
}

const char* ordinalSuffix(int number) {
    const int n = number < 0 ? -(number % 100) : number % 100;
    if (n >= 10 && n <= 19) return "th";
    switch (n % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

std::string boxLine(std::string_view title, std::string_view corner, std::string_view line,
                    std::string_view titleColour) {
    // The frame is 73 columns wide; a longer title is cut to fit it.
    title = columnPrefix(title, 65);
    std::string out;
    out.append(corner).append("+").append(line).append("------");
    out.append(titleColour).append(title).append(line);
    out.append(static_cast<std::size_t>(65 - columnCount(title)), '-');
    out.append(corner).append("+~RS\r\n");
    return out;
}

std::string ruleLine() {
    return "~FR+~FG" + std::string(71, '-') + "~FR+~RS\r\n";
}

void sortStrings(std::vector<std::string>& items) {
    const size_t count = items.size();
    size_t gap = 1;
    if (count >= 14) {
        while (gap < count) gap = 3 * gap + 1;
        gap /= 9;
    }
    while (gap > 0) {
        for (size_t i = gap; i < count; ++i) {
            std::string value = std::move(items[i]);
            size_t j = i;
            while (j >= gap && value < items[j - gap]) {
                items[j] = std::move(items[j - gap]);
                j -= gap;
            }
            items[j] = std::move(value);
        }
        gap /= 3;
    }
}

// ---- Time ----

const char* const weekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const monthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};

LocalTime breakDown(double localSeconds) {
    // Times read from hand-edited files may be absurd; keep the arithmetic sane.
    if (std::isnan(localSeconds)) localSeconds = 0;
    const double whole = std::floor(std::clamp(localSeconds, -maxSeconds, maxSeconds));
    long days = static_cast<long>(std::floor(whole / 86400));
    long secs = static_cast<long>(whole - static_cast<double>(days) * 86400);
    LocalTime t{};
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs % 3600 / 60);
    t.second = static_cast<int>(secs % 60);
    t.weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    // Civil date of a day count (the inverse of daysFromCivil).
    const long z = days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

double localSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<double>(daysFromCivil(year, month, day)) * 86400 + hour * 3600.0 +
           minute * 60.0 + second;
}

std::string logStamp(double localSeconds) {
    LocalTime t = breakDown(localSeconds);
    int hour12 = t.hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d%s  ", t.month, t.day, t.year, hour12,
                  t.minute, t.hour < 12 ? "am" : "pm");
    return buf;
}

std::string dateLine(double localSeconds) {
    LocalTime t = breakDown(localSeconds);
    return std::string(weekdayNames[t.weekday]) + " " + std::to_string(t.day) +
           ordinalSuffix(t.day) + " " + monthNames[t.month - 1] + " " + std::to_string(t.year) +
           " at " + twoDigits(t.hour) + ":" + twoDigits(t.minute);
}

// ---- Ban lists ----

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        size_t next = p;
        if (p < pattern.size() && matchElement(pattern, next, text[t])) {
            p = next;
            ++t;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool isListed(const Server& s, std::string_view text, int list) {
    static const char* const files[3] = {"Misc/BannedUsers.S", "Misc/BannedSites.S",
                                         "Misc/BannedNews.S"};
    if (list < 0 || list > 2) return false;
    auto lines = readLines(dataPath(s, files[list]));
    if (!lines) return false;
    const std::string lowered = toLower(text);
    for (const auto& line : *lines)
        if (wildcardMatch(toLower(trim(line)), lowered)) return true;
    return false;
}

// ---- Message files ----

namespace {

std::vector<std::vector<std::string>> readMessages(const std::string& path) {
    std::vector<std::vector<std::string>> messages;
    auto lines = readLines(path);
    if (!lines) return messages;
    bool inMessage = false;
    for (auto& line : *lines) {
        if (line.empty()) {
            inMessage = false;
            continue;
        }
        if (!inMessage) messages.emplace_back();
        inMessage = true;
        messages.back().push_back(std::move(line));
    }
    return messages;
}

} // namespace

int countMessages(const std::string& path) {
    return static_cast<int>(readMessages(path).size());
}

void deleteMessage(Server& s, const std::string& path, int number) {
    if (!fileExists(path)) return;
    auto messages = readMessages(path);
    if (number >= 1 && static_cast<size_t>(number) <= messages.size())
        messages.erase(messages.begin() + (number - 1));
    if (messages.empty()) {
        removeFile(path);
        return;
    }
    std::string content;
    for (const auto& message : messages) {
        for (const auto& line : message) content.append(line).append("\r\n");
        content.append("\r\n");
    }
    writeFileAtomic(s, path, content);
}

// ---- Sending in pieces ----

std::vector<std::string> splitForSending(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        size_t length = text.size();
        if (text.size() >= 726) {
            // Position 725 counted from 1 is index 724.
            size_t lineEnd = text.find("\r\n", 724);
            length = lineEnd == std::string_view::npos ? 725 : lineEnd + 2;
        }
        pieces.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}
