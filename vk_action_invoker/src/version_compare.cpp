/*
 * Compares a current version text with a new one. Both are split into parts at '.', '_' and '-',
 * and the shorter list is padded with "0" parts. Each pair is compared numerically when both parts
 * consist only of Unicode numeric code points, otherwise by byte order, and the first unequal pair
 * decides. Identical texts are equal; different texts whose parts all compare equal yield
 * kVersionLess.
 */
#include "vk_action_invoker/version_compare.h"

#include <charconv>
#include <string>
#include <vector>

#include "unicode_numeric.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::string_view kPadPart = "0";

// Empty parts inside the text are kept: "1..2" gives ("1", "", "2"). The final push at the end of
// the text means the vector is never empty before the check below.
std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos == text.size() || text[pos] == '.' || text[pos] == '_' || text[pos] == '-') {
            parts.push_back(text.substr(start, pos - start));
            start = pos + 1;
        }
    }
    // No empty last part: "2.0." is (2, 0) and "" has no parts.
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

// Next code point of UTF-8 text; an invalid byte is returned as U+FFFD and skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    // The length comes from the lead byte; a continuation byte or a lead from 0xF8 up gives 0 and
    // is treated as invalid.
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // Keeps the lead's payload bits: for "é" (C3 A9), 0xC3 & 0x1F is 0x03, then (0x03 << 6) | 0x29
    // gives 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    pos += length;
    return code;
}

// An empty part counts as numeric because the loop never runs, so it reads as 0 against a number.
bool is_numeric_part(std::string_view part) {
    for (std::size_t pos = 0; pos < part.size();) {
        if (!is_unicode_numeric(next_code_point(part, pos))) return false;
    }
    return true;
}

// The part as a signed 64-bit decimal number; 0 when it cannot be read.
std::int64_t part_value(std::string_view part) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 10);
    // Also 0 for numerals that from_chars cannot read, such as superscripts or Roman numerals, and
    // for values beyond 64 bits; "²" and "0" therefore compare equal.
    if (error != std::errc() || end != part.data() + part.size() || part.empty() || part.front() == '-') return 0;
    return value;
}

std::int8_t compare_parts(std::string_view current, std::string_view new_part) {
    if (is_numeric_part(current) && is_numeric_part(new_part)) {
        std::int64_t a = part_value(current);
        std::int64_t b = part_value(new_part);
        // Numeric order, not text order: current "10" against new "9" gives a=10, b=9, so
        // kVersionLess.
        return a == b ? kVersionEqual : b > a ? kVersionGreater : kVersionLess;
    }
    // Text order when either part is non-numeric: "1a" against "1b" is below zero, so
    // kVersionGreater.
    int order = current.compare(new_part);  // char_traits<char> compares as unsigned char
    return order == 0 ? kVersionEqual : order < 0 ? kVersionGreater : kVersionLess;
}

}  // namespace

std::int8_t version_compare(std::string_view current, std::string_view new_version) {
    if (current == new_version) {
        VK_LOG(DebugLog, "version_compare() - Same Version. currrent version:{}, new version:{}", PackageText(current), PackageText(new_version));
        VK_LOG(DebugLog, "version_compare() - End");
        return kVersionEqual;
    }
    std::vector<std::string_view> current_parts = split_parts(current);
    std::vector<std::string_view> new_parts = split_parts(new_version);
    while (current_parts.size() < new_parts.size()) current_parts.push_back(kPadPart);
    while (new_parts.size() < current_parts.size()) new_parts.push_back(kPadPart);
    for (std::size_t i = 0; i < current_parts.size(); ++i) {
        std::int8_t order = compare_parts(current_parts[i], new_parts[i]);
        if (order != kVersionEqual) return order;
    }
    // Different texts whose parts are all equal do not count as the same version.
    return kVersionLess;
}

}  // namespace vk
