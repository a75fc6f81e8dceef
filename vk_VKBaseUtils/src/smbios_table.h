// Bounded walk over an SMBIOS structure table. Firmware data is outside input: nothing
// here reads a byte outside the span it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vk::smbios {

inline constexpr std::uint8_t kEndOfTableType = 127;
inline constexpr std::uint8_t kHeaderLength = 4;

struct Structure {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> formatted;  // header included
    std::span<const std::uint8_t> strings;    // the string set, cut at the table's end

    // Byte at `offset` of the formatted area, when it lies inside it.
    std::optional<std::uint8_t> byte_at(std::int64_t offset) const;
    // Little-endian word at `offset`, when both bytes lie inside the formatted area.
    std::optional<std::uint16_t> word_at(std::int64_t offset) const;
    // String `number` of the set: "" for 0; nothing when the set has no such string or the
    // string is not terminated inside the table.
    std::optional<std::string> string_at(std::uint32_t number) const;
};

// Steps from one structure to the next. A header that does not fit, a formatted length
// below the header's or one that runs past the table ends the walk; a string set without
// its closing pair of NULs is cut at the table's end and ends the walk after it.
class Walker {
public:
    Walker(std::span<const std::uint8_t> table, bool stop_at_end_of_table)
        : table_(table), stop_at_end_(stop_at_end_of_table) {}

    std::optional<Structure> next();

private:
    std::span<const std::uint8_t> table_;
    std::size_t position_ = 0;
    bool stop_at_end_;
    bool done_ = false;
};

// Sum of the bytes modulo 256.
std::uint8_t byte_sum(std::span<const std::uint8_t> bytes);

}  // namespace vk::smbios
