// Columns of text: widths, padding, framed title lines and sending in pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A valid UTF-8 sequence is one character, of as many columns as a terminal
// gives it (two for wide ones, none for combining marks); any other byte
// (8-bit text) is one character and one column.
std::size_t charLength(std::string_view text, std::size_t at);
int charColumns(std::string_view text, std::size_t at);
int columnCount(std::string_view text);
// The longest start of the text that fills at most that many columns.
std::string_view columnPrefix(std::string_view text, int columns);
// The last character of the text removed (a whole UTF-8 sequence).
void dropLastCharacter(std::string& text);

std::string padText(std::string_view text, int width, char fill = ' ');
// The framed title line of listings, 73 columns; a title longer than 65
// characters is cut to 65.
std::string boxLine(std::string_view title, std::string_view corner, std::string_view line,
                    std::string_view titleColour);
// The rule line "~FR+~FG" 71 "-" "~FR+~RS" CR LF.
std::string ruleLine();

// Splits a long text into pieces for sending: the whole rest when shorter than
// 726 characters, else up to and including the first CR LF at or after
// position 725 (counting from 1), else the first 725 characters.
std::vector<std::string> splitForSending(std::string_view text);
