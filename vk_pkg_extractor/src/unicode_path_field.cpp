/*
 * Finds the Unicode Path extra field in a block and splits it into version, name CRC and UTF-8
 * name; names_recorded_name then decides whether that field may stand for the recorded name.
 */
#include "unicode_path_field.h"

#include "crc32.h"
#include "extra_block.h"
#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint8_t kLastUnicodePathVersion = 1;
constexpr std::size_t kUnicodePathHeadSize = 5;  // version and CRC-32, before the name

}  // namespace

std::optional<UnicodePathField> find_unicode_path_field(const unsigned char* extra, std::size_t size) {
    std::optional<UnicodePathField> found;
    for_each_extra_field(extra, size, [&found](const ExtraField& field) {
        if (field.kind != kUnicodePathId) return true;
        if (field.size >= kUnicodePathHeadSize) {
            UnicodePathField unicode;
            unicode.version = field.data[0];
            unicode.name_crc = le32(field.data + 1);
            unicode.name.assign(reinterpret_cast<const char*>(field.data + kUnicodePathHeadSize),
                                field.size - kUnicodePathHeadSize);
            found = std::move(unicode);
        }
        // The first such field settles it even when too short: a 3-byte field stops the scan and
        // gives nullopt, and no later field is looked at.
        return false;
    });
    return found;
}

bool names_recorded_name(const UnicodePathField& field, std::string_view recorded) {
    // A later version or a CRC of other bytes means the field names some other name.
    return field.version <= kLastUnicodePathVersion && field.name_crc == crc32_of(recorded);
}

}  // namespace vk::detail
