// PCI identifiers: reading a PCIInfo element and normalising hexadecimal ids.
#include <cctype>
#include <cstdint>
#include <limits>

#include "package_reading.h"
#include "vk_context_evaluator/xml_values.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

bool is_unicode_blank_only(std::string_view text);

// Returns the value of one hex digit in either case, or -1 for any other character.
// parse_signed_hex reports -1 as an invalid digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Signed 64-bit hexadecimal with an optional sign; the error text names the failure kind.
bool parse_signed_hex(std::string_view text, std::int64_t& value, std::string_view& error) {
    if (text.empty()) {
        error = "cannot parse integer from empty string";
        return false;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        // A lone sign is reported as an invalid digit, not as an empty string.
        if (text.empty()) {
            error = "invalid digit found in string";
            return false;
        }
    }
    // Accumulate the magnitude; the limit is 2^63 - 1, or 2^63 for a negative number.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0) {
            error = "invalid digit found in string";
            return false;
        }
        // The check runs before multiplying, so the magnitude never passes the limit.
        // "7FFFFFFFFFFFFFFF" is accepted, while "8000000000000000" fails as too large.
        // "-8000000000000000" is accepted because the negative limit is one higher.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / 16) {
            error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
            return false;
        }
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
    }
    // Negation is two's-complement in unsigned arithmetic, so a magnitude of 2^63 maps to the
    // smallest int64 value without signed overflow.
    value = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return true;
}

// True for an empty text or one of Unicode white space only.
bool is_unicode_blank_only(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto byte = static_cast<unsigned char>(text[pos]);
        // ASCII space and the bytes 0x09 through 0x0D (tab through carriage return) count as
        // blank.
        if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
            ++pos;
            continue;
        }
        // The non-ASCII white space: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
        // U+2029, U+202F, U+205F, U+3000.
        std::string_view rest = text.substr(pos);
        auto starts = [&](std::string_view prefix) { return rest.substr(0, prefix.size()) == prefix; };
        // Each listed sequence is matched as exact bytes. Any other byte, including a truncated
        // sequence, makes the text non-blank at once.
        if (starts("\xC2\x85") || starts("\xC2\xA0")) {
            pos += 2;
        } else if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
                   starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80") ||
                   (rest.size() >= 3 && starts("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
                    static_cast<unsigned char>(rest[2]) <= 0x8A)) {
            pos += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string normalize_hex_id(std::string_view text) {
    // Only a "0x" or "0X" prefix before any sign is removed. So "-0x1" fails: the 'x' is an
    // invalid digit.
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
    std::int64_t value = 0;
    std::string_view error;
    // On failure the error text is logged and the id becomes kUnreadableHexId, whatever the input
    // was.
    if (!parse_signed_hex(text, value, error)) {
        VK_LOG(DebugLog, "Failed with error : {}", PackageText(error));
        return std::string(kUnreadableHexId);
    }
    // The value is printed as unsigned uppercase hex with at least two digits. "a" gives "0x0A",
    // "0x10de" gives "0x10DE", and "-1" gives "0xFFFFFFFFFFFFFFFF".
    return fmt::format("0x{:02X}", static_cast<std::uint64_t>(value));
}

void read_pci_info(std::vector<PciInfo>& list, const XmlEvent& element) {
    PciInfo info;
    for (const XmlAttribute& attribute : element.attributes) {
        // A blank value is skipped before its name is checked. Its field keeps its default, and an
        // unknown name with a blank value is not logged.
        if (is_unicode_blank_only(attribute.value)) continue;
        const std::string& name = attribute.local_name;
        if (name == "deviceID")
            info.device_id = normalize_hex_id(attribute.value);
        else if (name == "vendorID")
            info.vendor_id = normalize_hex_id(attribute.value);
        else if (name == "subDeviceID")
            info.subdevice_id = normalize_hex_id(attribute.value);
        else if (name == "subVendorID")
            info.subvendor_id = normalize_hex_id(attribute.value);
        else
            log_unnamed_attribute(attribute.name);
    }
    // Each PCIInfo element adds exactly one entry, even when none of its attributes is recognised.
    list.push_back(std::move(info));
}

}  // namespace vk
