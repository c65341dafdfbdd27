// Reading numbers out of a camera's reply text at fixed positions.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace zorv {

// Reads up to `count` characters of `reply` from `pos` (stopping early at a NUL, and at a line
// feed when `stopAtLineFeed`) as a decimal integer: leading white space, an optional sign, then
// digits up to the first other character. False when there is no digit or the number does not
// fit 32 bits.
inline bool ReadReplyInt(const char* reply, std::size_t pos, std::size_t count, int* out,
                         bool stopAtLineFeed = false) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char c = reply[pos + i];
        if (c == '\0' || (stopAtLineFeed && c == '\n')) break;
        text.push_back(c);
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

// A byte that no text of a camera list may hold: NUL and the other control characters (below
// 0x20, and DEL). The settings file would not give them back as they were written.
inline bool IsControlCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

// Up to `count` characters of `reply` from `pos`, stopping early at a NUL.
inline std::string ReplyText(const char* reply, std::size_t pos, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && reply[pos + i] != '\0'; ++i)
        text.push_back(reply[pos + i]);
    return text;
}

}  // namespace zorv
