// Strict reading of the numbers in camera replies: blanks around, an optional sign, digits,
// and a value that fits the target type. Anything else is not a number.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace zorv::receiver {

inline std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Decimal: "-12", " +7 ", "300" (into uint8: not a number). False leaves *out unchanged.
template <class T>
bool ParseDecimal(std::string_view text, T* out) {
    static_assert(std::is_integral_v<T>);
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (negative) {
        if constexpr (std::is_signed_v<T>) {
            // The magnitude of the most negative value is one more than the largest value.
            auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
            if (magnitude > limit) return false;
            *out = static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        } else {
            if (magnitude != 0) return false;
            *out = 0;
        }
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(magnitude);
    return true;
}

// Hexadecimal digits without prefix or sign, blanks around allowed, fitting T.
template <class T>
bool ParseHex(std::string_view text, T* out) {
    static_assert(std::is_unsigned_v<T>);
    text = TrimBlanks(text);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value > std::numeric_limits<T>::max()) return false;
    *out = static_cast<T>(value);
    return true;
}

}  // namespace zorv::receiver
