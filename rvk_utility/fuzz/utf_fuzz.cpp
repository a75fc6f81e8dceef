// Fuzzes the UTF-8/UTF-16 conversions: they must end, never read or write out of bounds, and
// keep their round-trip properties.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rvk_utility/rvk_string.h"
#include "rvk_utility/unicode.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The RVK decoder ends on any input, and its units encode back to the same units.
    const std::u16string units = rvk::decode_utf8_units(bytes);
    check(units.size() <= bytes.size());
    if (units.find(u'\0') == std::u16string::npos) {
        check(rvk::decode_utf8_units(rvk::encode_utf8_units(units)) == units);
    }

    // Strict UTF-8: valid text round-trips exactly, and then the RVK decoder agrees with it.
    if (const auto wide = rvk::utf8_to_wide(bytes)) {
        check(rvk::wide_to_utf8(*wide) == bytes);
        if (bytes.find('\0') == std::string::npos) check(rvk::encode_utf8_units(units) == bytes);
    }

    // The same bytes taken as UTF-16 units: any units without a zero survive the RVK pair.
    std::u16string raw;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0) raw += unit;
    }
    const std::string encoded = rvk::encode_utf8_units(raw);
    check(rvk::decode_utf8_units(encoded) == raw);
    const std::wstring from_le = rvk::utf16_bytes_to_wide(bytes, false);
    check(rvk::wide_to_utf8(rvk::utf16_bytes_to_wide(bytes, true)).has_value());
    check(rvk::wide_to_utf8(from_le).has_value());  // lone surrogates became U+FFFD

    // RVKString's bounded copy never writes past the size it is given.
    const RVKString text = RVKString::FromUnits(raw);
    char buffer[32];
    std::uint32_t capacity = static_cast<std::uint32_t>(size % sizeof buffer);
    const std::int32_t failed = text.CopyUTF8To(buffer, capacity);
    if (failed == 0) check(std::string(buffer) == encoded.substr(0, encoded.find('\0')));
    return 0;
}
