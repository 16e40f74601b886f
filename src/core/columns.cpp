#include "core/columns.h"

#include <algorithm>

#include <utf8proc.h>

#include "core/output.h"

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

int charColumns(std::string_view text, std::size_t at) {
    const std::size_t length = charLength(text, at);
    if (length == 1) return 1; // ASCII, and any byte of 8-bit text
    utf8proc_int32_t code = 0;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                     static_cast<utf8proc_ssize_t>(length), &code);
    // East Asian wide and full-width characters and emoji take two columns,
    // combining marks none, as terminals draw them.
    return code < 0 ? 1 : utf8proc_charwidth(code);
}

int columnCount(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i))
        columns += charColumns(text, i);
    return columns;
}

std::string_view columnPrefix(std::string_view text, int columns) {
    std::size_t end = 0;
    for (int taken = 0; end < text.size();) {
        const int width = charColumns(text, end);
        if (taken + width > columns) break;
        taken += width;
        end += charLength(text, end);
    }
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

std::string padText(std::string_view text, int width, char fill) {
    if (width < 0) width = 0;
    const int visible = visibleLength(text);
    if (visible < width) return std::string(text) + std::string(width - visible, fill);
    if (visible == width) return std::string(text);
    // Cut to the width plus the colour codes; a wide character that would
    // cross the edge is left out and the column it leaves is filled.
    const int codes = columnCount(text) - visible;
    std::string cut(columnPrefix(text, width + codes));
    const int shown = visibleLength(cut);
    if (shown < width) cut.append(width - shown, fill);
    return cut;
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
