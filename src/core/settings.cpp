/*
 * Reads fenmarrow.s line by line against the declared rows. Each line is split into key and value,
 * rowOf finds the row, readRow stores the value by the row's type, and the SettingRead that comes
 * back says what to report and whether to go on. The rows live in one table per server, which
 * features have to extend through declareSettings before the file is read.
 */
#include "core/settings.h"

#include <cmath>

#include "core/files.h"
#include "core/text.h"

namespace {

SettingRead faulty(SettingFault fault, std::string instead) {
    return {true, fault, std::move(instead)};
}

// A number that does not fit ends the reading, as it always has; the operator
// hears of it.
SettingRead readingEnds(SettingFault fault) {
    return {false, fault, "it and the lines after it are ignored"};
}

bool isNoWord(std::string_view text) {
    return equalsNoCase(text, "NO") || equalsNoCase(text, "FALSE") || equalsNoCase(text, "OFF");
}

// A value read by its leading digits: one that does not begin with a number
// leaves the value in force rather than reading as 0.
SettingRead readNumber(const SettingRow& row, int& field, const std::string& value) {
    const double n = std::trunc(leadingNumber(value));
    // Checked before the cast, because a double beyond the range of int cannot be converted. 12.9
    // is stored as 12.
    if (n > row.high || n < row.low) return readingEnds(SettingFault::outOfRange);
    if (isNumber(value)) {
        field = static_cast<int>(n);
        return {};
    }
    // With 100 in force, "12abc" stores 12 and reports "using 12", while "lots" leaves 100 and
    // reports "using 100".
    if (beginsWithNumber(value)) field = static_cast<int>(n);
    return faulty(SettingFault::notNumber, "using " + std::to_string(field));
}

SettingRead readWholeNumber(const SettingRow& row, int& field, const std::string& value) {
    if (!isNumber(value)) return readingEnds(SettingFault::notNumber);
    // Rounds down where readNumber cuts off: -1.5 gives -2 here and -1 there.
    const double n = std::floor(leadingNumber(value));
    if (n > row.high || n < row.low) return readingEnds(SettingFault::outOfRange);
    field = static_cast<int>(n);
    return {};
}

int chosen(const SettingRow& row, const std::string& value) {
    for (const SettingChoice& c : row.choices)
        if (row.caseSensitive ? value == c.word : equalsNoCase(value, c.word)) return c.value;
    // A word that matches no choice raises no fault: for swear_ban, "min" quietly gives 0.
    return row.otherwise;
}

SettingRead readRow(Server& s, const SettingRow& row, const std::string& value) {
    // std::get throws when the row's value is not of the kind its type needs: int for number,
    // wholeNumber and choice, bool for yesNo, string for text.
    switch (row.type) {
    case SettingType::number: {
        const SettingRead read = readNumber(row, std::get<0>(row.value)(s), value);
        // Comes after the field is written, since the listener goes to the port now stored, even
        // when a bad value left the old one there.
        if (read.keepReading && !s.booting && row.reload == SettingReload::movesListener &&
            settingTable(s).moveListener)
            settingTable(s).moveListener(s, row.listener, std::get<0>(row.value)(s));
        return read;
    }
    case SettingType::wholeNumber:
        return readWholeNumber(row, std::get<0>(row.value)(s), value);
    case SettingType::yesNo:
        return readYesNo(std::get<1>(row.value)(s), value, true);
    case SettingType::text:
        std::get<2>(row.value)(s) = value;
        return {};
    case SettingType::choice:
        std::get<0>(row.value)(s) = chosen(row, value);
        return {};
    case SettingType::custom:
        return row.read(s, value);
    }
    return {};
}

const SettingRow* rowOf(Server& s, const std::string& key) {
    // The first match wins, and the pointer holds only until rows are added to the table.
    for (const SettingRow& row : settingTable(s).rows)
        if (key == row.key) return &row;
    return nullptr;
}

// The key as the operator wrote it (parseSettingsLine gives it in lower case).
std::string keyAsWritten(const std::string& line) {
    const std::string spaced = replaceAll(line, "\t", " ");
    return trim(std::string_view(spaced).substr(0, spaced.find('=')));
}

std::string shown(Server& s, const SettingValue& value) {
    if (auto* number = std::get_if<0>(&value)) return std::to_string((*number)(s));
    if (auto* flag = std::get_if<1>(&value)) return (*flag)(s) ? "yes" : "no";
    return "\"" + std::get<2>(value)(s) + "\"";
}

} // namespace

SettingTable& settingTable(Server& s) {
    return featureState<SettingTable>(s);
}

void declareSettings(Server& s, std::vector<SettingRow> rows) {
    auto& table = settingTable(s).rows;
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
}

SettingRead readYesNo(bool& field, const std::string& value, bool apply) {
    const bool yes = isYes(value);
    // "maybe" stores no and is reported as "using no"; without apply the field stays and the
    // report says "ignored".
    if (apply) field = yes;
    if (yes || isNoWord(value)) return {};
    return faulty(SettingFault::notYesOrNo, apply ? "using no" : "ignored");
}

void readSettingsFile(Server& s) {
    auto lines = readLines(dataPath(s, "fenmarrow.s"));
    // Without a file nothing changes; likewise a key the file leaves out keeps its present value.
    if (!lines) return;
    for (const std::string& line : *lines) {
        auto setting = parseSettingsLine(line);
        if (!setting) continue;
        const SettingRow* row = rowOf(s, setting->first);
        const SettingRead read =
            row ? readRow(s, *row, setting->second) : faulty(SettingFault::unknownKey, "ignored");
        if (read.fault)
            reportSetting(s, *read.fault, keyAsWritten(line), setting->second, read.instead);
        // Values read before this line stay in force.
        if (!read.keepReading) break;
    }
}

std::vector<std::pair<std::string, std::string>> shownSettings(Server& s) {
    std::vector<std::pair<std::string, std::string>> shownRows;
    for (const SettingRow& row : settingTable(s).rows)
        if (!row.alias)
            shownRows.emplace_back(row.shownAs ? row.shownAs : row.key, shown(s, row.value));
    return shownRows;
}
