// The 'xl' extra field (0x6c78) that the archive library's writer puts in local headers, so that
// an archive read front to back knows each entry's kind before its central header: a copy of
// the header's "version made by" and external attributes. The archive library reads it, in the
// central header and in the local one, over the central header's own attributes; unzip,
// python's zipfile and 7-Zip do not read it at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vk::detail {

inline constexpr std::uint16_t kXlFieldId = 0x6c78;

struct XlField {
    // The system the attributes are read for: the field's own "version made by" where it holds
    // one, else that of the header that holds the field.
    std::uint8_t host_system = 0;
    std::optional<std::uint32_t> external_attributes;
    // Where the attributes stand, from the window's start.
    std::uint64_t attributes_at = 0;
};

// The first 'xl' field among the extra fields [extra, extra + size), read as the archive library
// reads it: a bitmap of what follows (7 bits a byte, continued while a byte's high bit is set, of
// which only the first byte counts), then the "version made by" (bit 0), the internal attributes
// (bit 1) and the external attributes (bit 2), each only while the field holds all its bytes.
// `header_system` is the system of the header that holds the block, which starts at
// `block_offset` from the window's start. nullopt when there is no such field.
std::optional<XlField> find_xl_field(const unsigned char* extra, std::size_t size, std::uint8_t header_system,
                                     std::uint64_t block_offset);

}  // namespace vk::detail
