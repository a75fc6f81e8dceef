/*
 * Strict decimal parsing of attribute text into fixed-width integers, returning std::nullopt
 * rather than a value for malformed or out-of-range text.
 */
#include "vk_context_evaluator/xml_values.h"

#include <charconv>
#include <limits>

#include "vk_logger/logger.h"

namespace vk {
namespace {

// Digits 0-9 only, at least one, no overflow.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // from_chars reports overflow and rejects signs and spaces; the end check rejects trailing
    // characters, so "12a" fails.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    // One leading '+' is allowed; "-1" and "+-1" fail, and "+" alone leaves empty text, which
    // fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
    return parse_digits(text);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    auto value = parse_decimal_u64(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> parse_decimal_signed(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign, as in "--5", fails.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    auto magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    // Range test in unsigned arithmetic so that the minimum of int64 is representable.
    if (negative) {
        // With min = -32768, -(min + 1) is 32767, so the limit is 32768: "-32768" passes and
        // "-32769" fails. With min at 0 or above, only "-0" passes, giving 0.
        std::uint64_t limit = min < 0 ? static_cast<std::uint64_t>(-(min + 1)) + 1 : 0;
        if (*magnitude > limit) return std::nullopt;
        // Negating in two steps avoids overflow: magnitude 9223372036854775808 becomes
        // -9223372036854775807 - 1.
        return *magnitude == 0 ? 0 : -static_cast<std::int64_t>(*magnitude - 1) - 1;
    }
    // A negative max rejects every value without a minus sign, 0 included.
    if (max < 0 || *magnitude > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

void log_unnamed_attribute(std::string_view name) { VK_LOG(DebugLog, "\ndefault() {}", PackageText(name)); }

}  // namespace vk
