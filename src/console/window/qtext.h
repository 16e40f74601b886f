// Talker text is bytes: UTF-8 as most clients send it, sometimes the 8-bit
// text of older ones. The window shows UTF-8 as its characters and any byte
// that starts no valid UTF-8 sequence as Latin-1, so nothing is lost or
// shown as a replacement mark.
#pragma once

#include <QString>
#include <string>

#include "core/columns.h"

inline QString qs(const std::string& text) {
    QString out;
    out.reserve(static_cast<int>(text.size()));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = charLength(text, at);
        if (length > 1)
            out += QString::fromUtf8(text.data() + at, static_cast<int>(length));
        else
            out += QChar(static_cast<unsigned char>(text[at]));
        at += length;
    }
    return out;
}

// What the operator types goes to users as UTF-8, as telnet clients send it.
inline std::string ss(const QString& text) {
    return text.toUtf8().toStdString();
}
