/*
 * Routines that take text by view and return fresh values, with no shared state, so they can be
 * called in any order. Letter and digit tests are plain ASCII comparisons, which keeps case
 * changes and checks independent of the host's locale and leaves UTF-8 bytes as they are. Settings
 * lines pass from tab replacement through trimming to the split at the equals sign. The number
 * functions share one scanner that decides how much of a text is numeric, and only that part is
 * converted. Wildcard matching steps through the pattern one element at a time and backtracks to
 * the latest star.
 */
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

// Length of the number at the start of text (after optional sign), 0 if none.
size_t numberLength(std::string_view text) {
    // Scans without converting: "12abc" gives 2, "-.5" gives 3, and a lone sign or dot gives 0.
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
        // The dot belongs to the number when there is a digit on either side, so "5." has length 2
        // while "." has none.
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
        // An exponent counts only with digits behind it: "1e" and "1e+" keep length 1, "1e+5"
        // takes 4.
        if (expDigits > 0) i = j;
    }
    return i;
}

double parseNumber(std::string_view number) {
    // from_chars rejects a leading "+" and a bare "." prefix such as ".5"; give it
    // a form it reads, independently of the host's locale.
    std::string form(number);
    // The sign is taken off here and put back on the result, so the conversion sees an unsigned
    // number.
    bool negative = false;
    if (!form.empty() && (form[0] == '+' || form[0] == '-')) {
        negative = form[0] == '-';
        form.erase(0, 1);
    }
    if (!form.empty() && form[0] == '.') form.insert(0, "0");
    double value = 0;
    const auto result = std::from_chars(form.data(), form.data() + form.size(), value);
    // An out-of-range result leaves the value unset, so the exponent's sign picks the substitute:
    // "1e-400" becomes 0 and "1e400" becomes HUGE_VAL.
    if (result.ec == std::errc::result_out_of_range) {
        const bool tiny =
            form.find("e-") != std::string::npos || form.find("E-") != std::string::npos;
        value = tiny ? 0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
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
        // The list ends at the first "]" after the bracket, so "[]" is an empty list that matches
        // nothing and "[!]" matches any one character.
        if (close != std::string_view::npos) {
            std::string_view list = pattern.substr(p + 1, close - p - 1);
            p = close + 1;
            bool negate = !list.empty() && list[0] == '!';
            if (negate) list.remove_prefix(1);
            bool found = false;
            for (size_t i = 0; i < list.size() && !found; ++i) {
                // A dash makes a range only with a character on both sides; in "[a-]" it is an
                // ordinary listed character. The bounds are compared as unsigned bytes so that
                // values above 127 sort after ASCII.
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
            // With a leading "!" the outcome flips: "[!a-c]" accepts "d" and refuses "b".
            return found != negate;
        }
        // An unclosed "[" is an ordinary character.
    }
    ++p;
    return e == c;
}

} // namespace

// ---- Words ----

std::array<std::string, 21> splitWordsOf(std::string_view line) {
    // Two spaces in a row give an empty word between them: "say  hi" becomes "say", "", "hi". Once
    // the line is used up the remaining words come out empty, and anything after a 21st word is
    // dropped.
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

// Empty text gives 0, a leading space gives -1, and a trailing space counts as starting another
// word, so "bob " gives 2. A caller that insists on exactly 1 therefore refuses these three forms
// as well.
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

// Only the one separating space goes; further spaces stay at the front of the result.
std::string afterFirstWord(std::string_view text) {
    size_t space = text.find(' ');
    return space == std::string_view::npos ? "" : std::string(text.substr(space + 1));
}

std::string withoutLastWord(std::string_view text) {
    // Trailing spaces go first, or they would be taken for the gap before the last word: "a b  "
    // gives "a". A single word gives "".
    std::string t = trimRight(text);
    size_t space = t.rfind(' ');
    return space == std::string::npos ? "" : trimRight(t.substr(0, space));
}

std::string dropLastChar(std::string_view text) {
    return text.size() < 2 ? "" : std::string(text.substr(0, text.size() - 1));
}

// The break test looks at the character just written, and a word starts only after white space or
// a zero byte: "o'neil SMITH" becomes "O'neil Smith".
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

// Strips spaces only; tabs and line ends stay.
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
    // An empty search text would be found at the same position forever, so the text goes back
    // unchanged.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search resumes behind the match in the source, so inserted text is not scanned again
        // and replacing "a" with "aa" ends.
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
    // Refuses a line with nothing before or after the first "=". Later ones belong to the value:
    // "Key = a=b" gives "key" and "a=b".
    if (eq == std::string_view::npos || eq == 0 || eq == line.size() - 1) return std::nullopt;
    return std::make_pair(toLower(trim(line.substr(0, eq))), trim(line.substr(eq + 1)));
}

std::optional<std::pair<std::string, std::string>> parseSettingsLine(std::string_view line) {
    // Trimming before the split means "key =  " ends in its "=" and is refused, so neither key nor
    // value comes back empty from here.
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
    // Empty text gives false here and in the two checks below, so a caller that needs some text
    // must test for that itself.
    return std::any_of(text.begin(), text.end(), [](char c) { return !isLetter(c); });
}

bool hasBadPasswordChars(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return !isLetter(c) && !isDigit(c); });
}

bool hasNonDigits(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isDigit(c); });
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
    // Spaces around the number are allowed, but the scanner must reach the end: " 12 " passes and
    // "12abc" does not.
    std::string t = trim(text);
    return !t.empty() && numberLength(t) == t.size();
}

// ---- Wildcards and sorting ----

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    // These remember the place after the latest star and where in the text its run ends. On a
    // mismatch the star swallows one more character and matching resumes there: "*ab" on "aab"
    // fails at the second "a", then succeeds from it. Earlier stars need no retry.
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
    // Stars left over match an empty run; any other leftover element fails, so "a?" does not match
    // "a".
    return p == pattern.size();
}

// A Shell sort in place, ordering by byte value, so capitals come before small letters. Fewer than
// 14 items get a single insertion pass.
void sortStrings(std::vector<std::string>& items) {
    const size_t count = items.size();
    size_t gap = 1;
    if (count >= 14) {
        while (gap < count) gap = 3 * gap + 1;
        // The gaps run 1, 4, 13, 40, 121; dividing by 9 steps back two places. For 100 items the
        // loop stops at 121 and sorting starts at 13, then 4, then 1.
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
