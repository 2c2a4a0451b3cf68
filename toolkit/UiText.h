#pragma once

#include <QString>

#include <string_view>

// A UTF-8 text (the program's own texts, the engine's lines) as Qt shows it.
inline QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
