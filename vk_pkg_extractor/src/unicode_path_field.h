// Info-ZIP's Unicode Path extra field (0x7075), which 7-Zip and Info-ZIP's zip on Windows write
// beside a name recorded in a legacy code page: the name in UTF-8, and the CRC-32 of the
// recorded name it stands for (a tool that renames the entry without knowing the field leaves
// a CRC that no longer matches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vk::detail {

struct UnicodePathField {
    std::uint8_t version = 0;
    std::uint32_t name_crc = 0;
    std::string name;  // the bytes recorded as the UTF-8 name
};

// The first Unicode Path field among the extra fields [extra, extra + size); nullopt when there
// is none before the end or an extra field that runs past it, or when the field is too short to
// hold its version and CRC.
std::optional<UnicodePathField> find_unicode_path_field(const unsigned char* extra, std::size_t size);

// True when the field gives the name of `recorded`, as unzip reads the field: a field of version
// 0 or 1 (unzip passes over a field of a later version, with a warning) whose CRC is that of the
// recorded name's bytes.
bool names_recorded_name(const UnicodePathField& field, std::string_view recorded);

}  // namespace vk::detail
