/*
 * Splits a table byte span into structures. Walker::next reads the type and length from each
 * header and takes that many bytes as the formatted area. It then takes the string set up to and
 * including a double zero, and moves past it. Structure offers bounds-checked byte reads,
 * little-endian word reads and lookup of strings numbered from 1; byte_sum adds bytes modulo 256.
 */
#include "smbios_table.h"

#include <numeric>

namespace vk::smbios {

std::optional<std::uint8_t> Structure::byte_at(std::int64_t offset) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= formatted.size()) return std::nullopt;
    return formatted[static_cast<std::size_t>(offset)];
}

std::optional<std::uint16_t> Structure::word_at(std::int64_t offset) const {
    std::optional<std::uint8_t> low = byte_at(offset);
    std::optional<std::uint8_t> high = byte_at(offset + 1);
    if (!low || !high) return std::nullopt;
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<std::uint16_t>(*low | (*high << 8));
}

std::optional<std::string> Structure::string_at(std::uint32_t number) const {
    // String number 0 stands for no string and yields empty text.
    if (number == 0) return std::string();
    std::size_t start = 0;
    for (std::uint32_t index = 1; start < strings.size(); ++index) {
        std::size_t end = start;
        while (end < strings.size() && strings[end] != 0) ++end;
        if (end == strings.size()) return std::nullopt;  // not terminated inside the table
        if (end == start) return std::nullopt;           // the empty text closes the set
        if (index == number) {
            return std::string(reinterpret_cast<const char*>(strings.data() + start), end - start);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Structure> Walker::next() {
    if (done_ || position_ + kHeaderLength > table_.size()) return std::nullopt;
    std::uint8_t type = table_[position_];
    std::size_t length = table_[position_ + 1];
    if ((stop_at_end_ && type == kEndOfTableType) || length < kHeaderLength || position_ + length > table_.size()) {
        done_ = true;
        return std::nullopt;
    }
    Structure structure;
    structure.type = type;
    structure.formatted = table_.subspan(position_, length);
    std::size_t strings_start = position_ + length;
    std::size_t cursor = strings_start;
    while (cursor + 1 < table_.size() && !(table_[cursor] == 0 && table_[cursor + 1] == 0)) ++cursor;
    if (cursor + 1 < table_.size()) {
        structure.strings = table_.subspan(strings_start, cursor + 2 - strings_start);
        position_ = cursor + 2;
    } else {
        structure.strings = table_.subspan(strings_start);
        // No double zero before the table ends, so the rest becomes the strings and walking stops.
        done_ = true;
    }
    return structure;
}

std::uint8_t byte_sum(std::span<const std::uint8_t> bytes) {
    // The sum wraps on the uint8_t cast, so bytes totalling 256 give 0.
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace vk::smbios
