#include "unicode_path_field.h"

#include "crc32.h"
#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr std::uint16_t kUnicodePathId = 0x7075;
constexpr std::uint8_t kUnicodePathVersion = 1;
constexpr std::size_t kExtraHeaderSize = 4;      // identifier and data size
constexpr std::size_t kUnicodePathHeadSize = 5;  // version and CRC-32, before the name

}  // namespace

std::optional<UnicodePathField> find_unicode_path_field(const unsigned char* extra, std::size_t size) {
    for (std::size_t at = 0; at + kExtraHeaderSize <= size;) {
        const std::size_t data_size = le16(extra + at + 2);
        const unsigned char* data = extra + at + kExtraHeaderSize;
        if (data_size > size - at - kExtraHeaderSize) return std::nullopt;
        if (le16(extra + at) == kUnicodePathId) {
            if (data_size < kUnicodePathHeadSize) return std::nullopt;
            UnicodePathField field;
            field.version = data[0];
            field.name_crc = le32(data + 1);
            field.name.assign(reinterpret_cast<const char*>(data + kUnicodePathHeadSize),
                              data_size - kUnicodePathHeadSize);
            return field;
        }
        at += kExtraHeaderSize + data_size;
    }
    return std::nullopt;
}

bool names_recorded_name(const UnicodePathField& field, std::string_view recorded) {
    return field.version == kUnicodePathVersion && field.name_crc == crc32_of(recorded);
}

}  // namespace vk::detail
