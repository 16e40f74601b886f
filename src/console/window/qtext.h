// Talker text is 8-bit; the window shows it byte for byte as Latin-1.
#pragma once

#include <QString>
#include <string>

inline QString qs(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

inline std::string ss(const QString& text) {
    return text.toLatin1().toStdString();
}
