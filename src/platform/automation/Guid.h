#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace automation {

// A 128-bit identifier of a class, interface or library. Plain data, so that it can cross the
// C entry points of a component library by pointer.
struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    // Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits in either case, braces optional);
    // nothing for any other text.
    static constexpr std::optional<Guid> parse(std::string_view text);
    // The same reading for a Qt text.
    static std::optional<Guid> fromString(const QString& text);
    // An identifier written in the code; text that does not parse stops the build.
    static consteval Guid literal(std::string_view text);

    // The usual text: braces, upper-case hex digits.
    QString toString() const;
    // The 36 characters without braces, for places (INI section names) where braces would be escaped.
    QString toBareString() const;

    bool isNull() const { return *this == Guid{}; }
    bool operator==(const Guid& other) const = default;
};

namespace guid_detail {

constexpr int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `count` hex digits at `pos`; false when one of them is not a hex digit.
constexpr bool readHex(std::string_view text, size_t pos, size_t count, uint64_t& out)
{
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = hexDigit(text[pos + i]);
        if (d < 0)
            return false;
        out = out * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

inline void invalidGuidLiteral() { } // not constexpr: reaching it during constant evaluation is an error

} // namespace guid_detail

constexpr std::optional<Guid> Guid::parse(std::string_view text)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    Guid guid;
    uint64_t part = 0;
    if (!guid_detail::readHex(text, 0, 8, part))
        return std::nullopt;
    guid.data1 = static_cast<uint32_t>(part);
    if (!guid_detail::readHex(text, 9, 4, part))
        return std::nullopt;
    guid.data2 = static_cast<uint16_t>(part);
    if (!guid_detail::readHex(text, 14, 4, part))
        return std::nullopt;
    guid.data3 = static_cast<uint16_t>(part);
    constexpr size_t bytePositions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i) {
        if (!guid_detail::readHex(text, bytePositions[i], 2, part))
            return std::nullopt;
        guid.data4[i] = static_cast<uint8_t>(part);
    }
    return guid;
}

consteval Guid Guid::literal(std::string_view text)
{
    const auto guid = parse(text);
    if (!guid)
        guid_detail::invalidGuidLiteral();
    return *guid;
}

} // namespace automation
