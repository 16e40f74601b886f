/*
 * Pins down the small text, number, time and layout helpers, mostly through tables of inputs and
 * expected results run in a loop. The tests share no state and can run in any order; apart from
 * the name check, which needs a Server for its list of swears, they call plain functions on
 * values. Several tables fix odd results on purpose, such as a word count of -1, so a change to a
 * helper that looks harmless can show up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/columns.h"
#include "core/lookups.h"
#include "core/server.h"
#include "core/text.h"
#include "core/times.h"

namespace {

TEST(Words, SplitWordsKeepsEmptyWordsBetweenDoubleSpaces) {
    // Two spaces enclose an empty word, so "hi" lands at index 2 and not 1. The entries up to
    // index 20 exist even for a short line and are empty.
    const auto words = splitWordsOf("say  hi");
    EXPECT_EQ(words[0], "say");
    EXPECT_EQ(words[1], "");
    EXPECT_EQ(words[2], "hi");
    for (int i = 3; i < 21; ++i) EXPECT_EQ(words[i], "") << i;
}

TEST(Words, SplitWordsGivesTheTwentyFirstOneWordAndDropsTheRest) {
    std::string line;
    // Builds 25 one-letter words, a to y. Index 20 must hold "u" alone, not the rest of the line,
    // and v to y are lost.
    for (char c = 'a'; c <= 'y'; ++c) line += std::string(1, c) + " ";
    auto words = splitWordsOf(line);
    EXPECT_EQ(words[0], "a");
    EXPECT_EQ(words[19], "t");
    EXPECT_EQ(words[20], "u");
}

TEST(Words, WordCount) {
    // The counts fit turning each pair of spaces into one, a single time, and adding one to the
    // spaces left. "one   two" keeps two spaces and gives 3, as does "a    b" with four; "one "
    // gives 2. A leading space is the special case, with -1.
    const std::pair<const char*, int> cases[] = {
        {"", 0},          {" hello", -1}, {"one", 1},   {"one two", 2}, {"one  two", 2},
        {"one   two", 3}, {"one ", 2},    {"a b c", 3}, {"a    b", 3},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(wordCount(text), count) << '"' << text << '"';
}

TEST(Words, PiecesOfALine) {
    EXPECT_EQ(afterFirstWord("tell bob hi there"), "bob hi there");
    EXPECT_EQ(afterFirstWord("look"), "");
    EXPECT_EQ(afterFirstWord("go "), "");
    // Trailing spaces go before the last word is looked for, and the spaces in front of that word
    // go with it. A single word therefore leaves nothing, with or without spaces after it.
    EXPECT_EQ(withoutLastWord("one two three  "), "one two");
    EXPECT_EQ(withoutLastWord("one  two"), "one");
    EXPECT_EQ(withoutLastWord("single"), "");
    EXPECT_EQ(withoutLastWord("single   "), "");
    EXPECT_EQ(dropLastChar("Lobby]"), "Lobby");
    EXPECT_EQ(dropLastChar("]"), "");
    EXPECT_EQ(dropLastChar(""), "");
    EXPECT_EQ(properCase("hELLO wORLD"), "Hello World");
    EXPECT_EQ(properCase("bob"), "Bob");
    // Only a space starts a new word, so the N after the apostrophe becomes lower case.
    EXPECT_EQ(properCase("o'NEIL  x"), "O'neil  X");
}

TEST(Words, CaseAndTrimming) {
    // Only ASCII letters change case; a byte such as \xe9 passes through untouched.
    EXPECT_EQ(toUpper("abC~fr\xe9"), "ABC~FR\xe9");
    EXPECT_EQ(toLower("ABc\xc9"), "abc\xc9");
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trimRight("  a  "), "  a");
    EXPECT_EQ(replaceAll("a\\b\\c", "\\", "/"), "a/b/c");
    // Matching runs from the left without overlap: the first two letters of "aaa" become "b" and
    // the third stays. An empty search text leaves the input as it is.
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_TRUE(equalsNoCase("Lobby", "lOBBY"));
    EXPECT_FALSE(equalsNoCase("Lobby", "Lobb"));
    EXPECT_TRUE(startsWithNoCase("Lobby", "LOB"));
    EXPECT_FALSE(startsWithNoCase("Lo", "Lob"));
    // Unlike startsWithNoCase, this one distinguishes upper and lower case.
    EXPECT_TRUE(startsWith("[ROOM x]", "[ROOM "));
    EXPECT_FALSE(startsWith("[room x]", "[ROOM "));
}

TEST(Settings, ParseSetting) {
    struct Case {
        const char* line;
        bool yields;
        const char* key;
        const char* value;
    };
    // The line is split at its first '=', so "a=b=c" has the value "b=c". Something must stand on
    // both sides: "key=" yields nothing, yet "email     = " yields an empty value because a space
    // follows the sign. Keys come back in lower case, and both parts are trimmed.
    const Case cases[] = {
        {"Main_Port = 2000", true, "main_port", "2000"},
        {"  desc   =  is here  ", true, "desc", "is here"},
        {"a=b=c", true, "a", "b=c"},
        {"=value", false, "", ""},
        {"key=", false, "", ""},
        {"email     = ", true, "email", ""},
        {"no equals sign", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        auto setting = parseSetting(c.line);
        ASSERT_EQ(setting.has_value(), c.yields) << c.line;
        if (setting) {
            EXPECT_EQ(setting->first, c.key) << c.line;
            EXPECT_EQ(setting->second, c.value) << c.line;
        }
    }
}

TEST(Settings, SettingsLinesDropCommentsBlanksAndTabs) {
    auto tabbed = parseSettingsLine("\tRANK\t=\t3\t");
    ASSERT_TRUE(tabbed);
    EXPECT_EQ(tabbed->first, "rank");
    EXPECT_EQ(tabbed->second, "3");
    EXPECT_FALSE(parseSettingsLine("; rank = 5"));
    EXPECT_FALSE(parseSettingsLine("  \t ; rank = 5"));
    EXPECT_FALSE(parseSettingsLine("   "));
    EXPECT_FALSE(parseSettingsLine(" = 5"));
    // Stricter than parseSetting, which accepts this same line with an empty value.
    EXPECT_FALSE(parseSettingsLine("email     = "));
}

TEST(Settings, YesWords) {
    for (const char* yes : {"YES", "yes", "True", "oN"}) EXPECT_TRUE(isYes(yes)) << yes;
    // The word must match whole and without spaces around it, so "yes " and "y" count as no, and
    // so does "1".
    for (const char* no : {"NO", "1", "", "yes ", "y", "-1"}) EXPECT_FALSE(isYes(no)) << no;
    EXPECT_STREQ(yesNo(true), "Yes");
    EXPECT_STREQ(yesNo(false), "No");
}

TEST(CharacterRules, EachRuleAndTheEmptyText) {
    struct Case {
        const char* text;
        bool nonLetters, badPassword, nonDigits;
    };
    // Each flag says that at least one offending character was found. The empty text has none, so
    // it passes all three rules, and a caller that needs some text must check for that separately.
    // Digits are fine in a password, but spaces, punctuation and bytes above 127 are not.
    const Case cases[] = {
        {"", false, false, false},       {"Bob", false, false, true},
        {"Bob2", true, false, true},     {"123", true, false, false},
        {"a b", true, true, true},       {"pass-word", true, true, true},
        {"\xe9t\xe9", true, true, true}, {"../x", true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasNonLetters(c.text), c.nonLetters) << c.text;
        EXPECT_EQ(hasBadPasswordChars(c.text), c.badPassword) << c.text;
        EXPECT_EQ(hasNonDigits(c.text), c.nonDigits) << c.text;
    }
}

TEST(CharacterRules, ValidNames) {
    Server s;
    // The empty entry has to be skipped: each name contains the empty string, so it would
    // otherwise rule out "Bob" as well.
    s.swears = {"", "darn", "HECK"};
    // Valid names have 3 to 12 letters: "Abcdefghijkl" has 12 and passes, one more letter fails.
    // Swears are found anywhere in the name and in either case, so "checker" fails because of
    // "HECK".
    const std::pair<const char*, bool> cases[] = {
        {"Bob", true},
        {"Bo", false},
        {"Abcdefghijkl", true},
        {"Abcdefghijklm", false},
        {"Bob1", false},
        {"Bo b", false},
        {"Xdarnx", false},
        {"XDARN", false},
        {"checker", false},
        {"Darlene", true},
        {"", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(isValidName(s, name), valid) << name;
}

TEST(Numbers, LeadingNumberReadsLikeVal) {
    // Reads as far as the text makes a number and ignores the rest; no number gives 0. An exponent
    // counts only with digits after it, so "1e3" is 1000 but "1e" is 1.
    const std::pair<const char*, double> cases[] = {
        {"12", 12},    {"  3.5x", 3.5}, {"-1.5", -1.5}, {"+4", 4},  {".5", 0.5},
        {"5.", 5},     {"abc", 0},      {"", 0},        {"-", 0},   {"1e3", 1000},
        {"2E-1", 0.2}, {"1e", 1},       {"7 days", 7},  {"x12", 0}, {"946684800.25", 946684800.25},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(leadingNumber(text), value) << text;
}

TEST(Numbers, IsNumberNeedsTheWholeTrimmedText) {
    for (const char* yes : {"12", " 12 ", "1.5", "-3", "+0", ".25", "1e3"})
        EXPECT_TRUE(isNumber(yes)) << yes;
    // "12abc" and "1e" fail here although leadingNumber reads 12 and 1 from them: nothing may be
    // left over.
    for (const char* no : {"", "  ", ".", "-", "12abc", "abc", "1 2", "1e"})
        EXPECT_FALSE(isNumber(no)) << no;
}

TEST(Formatting, PadTextCountsOnlyVisibleCharacters) {
    EXPECT_EQ(padText("abc", 6), "abc   ");
    EXPECT_EQ(padText("abc", 5, '.'), "abc..");
    EXPECT_EQ(padText("abc", 3), "abc");
    EXPECT_EQ(padText("abcdef", 3), "abc");
    // The code takes three characters but no width, so two visible letters in a field of 4 get two
    // spaces. When text is cut to 3, the code in front stays and only letters go.
    EXPECT_EQ(padText("~FRab", 4), "~FRab  ");
    EXPECT_EQ(padText("~FRabcdef", 3), "~FRabc");
    EXPECT_EQ(padText("abc", 0), "");
}

TEST(Formatting, TimeSpanWording) {
    struct Case {
        long days;
        int hours, minutes;
        bool ago;
        const char* text;
    };
    // Parts that are zero are left out. The comma form appears only with all three parts; two
    // parts are joined by "and" alone.
    const Case cases[] = {
        {0, 0, 0, false, "Just a few seconds"},
        {0, 0, 0, true, "Just a few seconds ago"},
        {1, 1, 1, false, "1 day, 1 hour, and 1 minute"},
        {2, 3, 4, false, "2 days, 3 hours, and 4 minutes"},
        {2, 0, 5, false, "2 days and 5 minutes"},
        {0, 2, 0, true, "2 hours ago"},
        {0, 0, 21, false, "21 minutes"},
        {0, 3, 4, false, "3 hours and 4 minutes"},
        {1, 0, 0, true, "1 day ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeSpan(c.days, c.hours, c.minutes, c.ago), c.text);
}

TEST(Formatting, SecondsSplitIntoDaysHoursMinutes) {
    // The fraction is cut off, not rounded: 59.9 seconds stay 59 and do not become another minute.
    Span span = splitSeconds(2 * 86400 + 3 * 3600 + 4 * 60 + 59.9);
    EXPECT_EQ(span.days, 2);
    EXPECT_EQ(span.hours, 3);
    EXPECT_EQ(span.minutes, 4);
    EXPECT_EQ(span.seconds, 59);
    // 90061 is 86400 + 3600 + 60 + 1; the odd second does not appear in the wording.
    EXPECT_EQ(timeSpanOf(90061, true), "1 day, 1 hour, and 1 minute ago");
    EXPECT_EQ(timeSpanOf(59, false), "Just a few seconds");
    // A negative span reads like an empty one, with no minus sign or negative hours.
    EXPECT_EQ(timeSpanOf(-3600, false), "Just a few seconds");
}

TEST(Formatting, OrdinalSuffixes) {
    // The last digit decides, except that 11, 12 and 13 take "th". That exception looks at the
    // last two digits, so 111 and 112 follow it while 101 is "st".
    const std::pair<int, const char*> cases[] = {
        {1, "st"},   {2, "nd"},   {3, "rd"},  {4, "th"},  {10, "th"}, {11, "th"},
        {12, "th"},  {13, "th"},  {21, "st"}, {22, "nd"}, {23, "rd"}, {111, "th"},
        {112, "th"}, {101, "st"}, {0, "th"},  {31, "st"},
    };
    for (const auto& [number, suffix] : cases)
        EXPECT_STREQ(ordinalSuffix(number), suffix) << number;
}

TEST(Formatting, BoxLine) {
    // The title and the dashes after it share 65 columns: "User Info" has 9 letters, leaving 56
    // dashes. A title of 65 leaves none, and a longer one is cut there, so the right edge stays in
    // line.
    EXPECT_EQ(boxLine("User Info", "~FY", "~FB", "~FY"),
              "~FY+~FB------~FYUser Info~FB" + std::string(56, '-') + "~FY+~RS\r\n");
    EXPECT_EQ(boxLine("", "~FR", "~FG", "~FY"),
              "~FR+~FG------~FY~FG" + std::string(65, '-') + "~FR+~RS\r\n");
    const std::string title65(65, 'T');
    const std::string expected65 = "~FR+~FG------~FY" + title65 + "~FG~FR+~RS\r\n";
    EXPECT_EQ(boxLine(title65, "~FR", "~FG", "~FY"), expected65);
    EXPECT_EQ(boxLine(title65 + "overflow", "~FR", "~FG", "~FY"), expected65);
}

TEST(Formatting, RuleLine) {
    // 71 is the 6 leading dashes plus the 65 title columns of boxLine, so a rule and a box line
    // are equally wide.
    EXPECT_EQ(ruleLine(), "~FR+~FG" + std::string(71, '-') + "~FR+~RS\r\n");
}

TEST(Formatting, SortStringsAgreesWithStdSort) {
    // The fixed seed gives the same lists on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (size_t size : {0u, 1u, 2u, 5u, 13u, 14u, 15u, 40u, 121u, 1000u}) {
        std::vector<std::string> items;
        for (size_t i = 0; i < size; ++i) {
            std::string item;
            // Lengths of 0 to 5 drawn from seven characters make empty and equal strings common,
            // and the two bytes above 127 show up a comparison that treats char as signed.
            const size_t length = random() % 6;
            for (size_t k = 0; k < length; ++k)
                item += static_cast<char>("aAbZ~\x80\xff"[random() % 7]);
            items.push_back(item);
        }
        std::vector<std::string> expected = items;
        std::sort(expected.begin(), expected.end());
        sortStrings(items);
        EXPECT_EQ(items, expected) << "size " << size;
    }
}

TEST(Formatting, SortStringsOrdersByCharacterCode) {
    std::vector<std::string> items = {"bob", "Bob", "\xe9ve", "alice", "Al"};
    sortStrings(items);
    // Plain byte order puts capitals before small letters, so "Bob" precedes "alice", and \xe9
    // counts as 233 and comes last.
    EXPECT_EQ(items, (std::vector<std::string>{"Al", "Bob", "alice", "bob", "\xe9ve"}));
}

TEST(Wildcards, Patterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // '*' takes any run, even an empty one, '?' exactly one character and '#' exactly one digit,
    // which is why "10.0.0.#" matches 7 but not 17. The pattern must cover the whole text. In
    // brackets '!' negates and a final '-' is an ordinary character; a '[' that is never closed
    // stands for itself.
    const Case cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "x", false},
        {"bob", "bob", true},
        {"bob", "bobby", false},
        {"bob*", "bobby", true},
        {"*.example.com", "host.example.com", true},
        {"*.example.com", "example.com", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxxc", false},
        {"b?b", "bob", true},
        {"b?b", "bb", false},
        {"10.0.0.#", "10.0.0.7", true},
        {"10.0.0.#", "10.0.0.x", false},
        {"10.0.0.#", "10.0.0.17", false},
        {"10.0.0.#*", "10.0.0.17", true},
        {"[bc]ob", "cob", true},
        {"[bc]ob", "dob", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[a-]x", "-x", true},
        {"[ab", "[ab", true},
        {"*[0-9]", "host9", true},
        {"**x", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.matches)
            << '"' << c.pattern << "\" ~ \"" << c.text << '"';
}

TEST(SendingPieces, SplitsAt725CharactersOrTheNextLineEnd) {
    // Puts the pieces back together, to show that splitting loses nothing.
    auto joined = [](const std::vector<std::string>& pieces) {
        std::string all;
        for (const auto& p : pieces) all += p;
        return all;
    };
    EXPECT_TRUE(splitForSending("").empty());

    // Exactly 725 characters still fit in one piece.
    const std::string short725(725, 'a');
    EXPECT_EQ(splitForSending(short725), std::vector<std::string>{short725});

    const std::string plain(2000, 'b');
    // Without a line end the cuts fall at 725 flat: 725 + 725 + 550 = 2000.
    auto pieces = splitForSending(plain);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 725u);
    EXPECT_EQ(pieces[1].size(), 725u);
    EXPECT_EQ(pieces[2].size(), 550u);

    // A line end starting at the 725th character ends the first piece after it.
    std::string lines = std::string(724, 'c') + "\r\n" + std::string(300, 'd');
    pieces = splitForSending(lines);
    ASSERT_EQ(pieces.size(), 2u);
    // The CR is character 725 and the LF 726, so the first piece runs one over to keep the pair
    // together.
    EXPECT_EQ(pieces[0], std::string(724, 'c') + "\r\n");
    EXPECT_EQ(joined(pieces), lines);

    std::string later = std::string(800, 'e') + "\r\n" + std::string(10, 'f');
    // The first line end comes after character 725, so the piece stretches to take it in: 800 + 2
    // = 802.
    pieces = splitForSending(later);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 802u);
    EXPECT_EQ(pieces[1], std::string(10, 'f'));

    // A line end before the 725th character does not count.
    std::string early = std::string(100, 'g') + "\r\n" + std::string(700, 'h') + "x";
    pieces = splitForSending(early);
    ASSERT_EQ(pieces.size(), 2u);
    // The text has 803 characters. The first piece takes 100 + 2 + 623 of the h's, which leaves 77
    // of them and the x.
    EXPECT_EQ(pieces[0].size(), 725u);
    EXPECT_EQ(pieces[1], std::string(77, 'h') + "x");
}

} // namespace
