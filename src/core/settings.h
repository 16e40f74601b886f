// The keys of fenmarrow.s as rows: each part of the talker declares the rows it
// reads (key, how the value is read, its range, where it is kept, what a
// reload does), and one reader takes the file against all of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/server.h"
#include "core/settingreport.h"

enum class SettingType {
    number,      // read by its leading digits; one that is no number keeps the value
    wholeNumber, // a number, rounded down; one that is no number ends the reading
    yesNo,       // yes, true or on; anything else is no
    text,        // as written
    choice,      // one of the row's words, else the row's otherwise
    custom,      // read by the row's own reader
};

enum class SettingReload {
    applies,       // the new value is used from then on
    movesListener, // the row's listener reopens on the port read, even an unchanged one
    atRestart,     // the talker uses the value only while it starts
};

struct SettingChoice {
    const char* word;
    int value;
};

// What became of one settings line: whether the rest of the file is read, and
// what the operator is told when the line could not be taken as written.
struct SettingRead {
    bool keepReading = true;
    std::optional<SettingFault> fault;
    std::string instead; // what is used instead, for the report
};

using SettingValue = std::variant<int& (*)(Server&), bool& (*)(Server&), std::string& (*)(Server&)>;

struct SettingRow {
    const char* key; // in lower case: keys are matched without regard to case
    SettingType type = SettingType::number;
    // Where the value is kept; its initial value there is the default.
    SettingValue value;
    SettingReload reload = SettingReload::applies;
    int low = -32768, high = 32767; // a number outside ends the reading
    int listener = -1;              // the listener a movesListener row moves
    std::vector<SettingChoice> choices = {};
    int otherwise = 0;
    bool caseSensitive = false; // choice words match only as written
    SettingRead (*read)(Server&, const std::string& value) = nullptr; // a custom row's reader
    const char* shownAs = nullptr; // the name a reload gives it, when not the key
    bool alias = false;            // another row of the same value speaks for it in a reload
};

struct SettingTable {
    std::vector<SettingRow> rows; // in the order a reload names what changed
    // Reopens a listener on a port (the core's, which owns the listeners).
    std::function<void(Server&, int listener, int port)> moveListener;
};

// A row's value kept in the feature's settings struct State.
template <class State, auto member> auto& settingOf(Server& s) {
    return featureState<State>(s).*member;
}
// The same for the core's own values, kept in Server::config.
template <auto member> auto& configSetting(Server& s) {
    return s.config.*member;
}

// A feature's settings as read, or their defaults while nothing has set them
// (the feature not hooked in, or no key of it read yet).
template <class State> const State& settingsOf(const Server& s) {
    static const State defaults;
    const State* set = findFeatureState<State>(s);
    return set ? *set : defaults;
}

SettingTable& settingTable(Server& s);
// Adds a part's rows after those declared before.
void declareSettings(Server& s, std::vector<SettingRow> rows);
// Reads fenmarrow.s against every declared row, reporting unknown keys and
// bad values; after startup a port row moves its listener.
void readSettingsFile(Server& s);
// A yes/no value; without apply the value is left as it is.
SettingRead readYesNo(bool& field, const std::string& value, bool apply);
// Every row's name and value as a reload compares them, in the rows' order.
std::vector<std::pair<std::string, std::string>> shownSettings(Server& s);
