/*
 * Reads the first 'xl' extra field of a block for its host system and external attributes, and
 * notes where in the window those attributes stand.
 */
#include "xl_field.h"

#include "extra_block.h"
#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr unsigned char kMoreBitmap = 0x80;
constexpr unsigned char kHoldsMadeBy = 0x01;
constexpr unsigned char kHoldsInternal = 0x02;
constexpr unsigned char kHoldsExternal = 0x04;

// Reads what the field holds into `found`; stops where a value runs past the field.
void read_xl_values(const ExtraField& field, std::size_t field_at, XlField& found) {
    if (field.size < 1) return;
    const unsigned char bitmap = field.data[0];
    std::size_t at = 1;
    // Skips the bitmap's continuation bytes; only the first byte's bits count. With 0x85 then
    // 0x01, the values start at offset 2.
    for (unsigned char last = bitmap; (last & kMoreBitmap) != 0 && at < field.size; ++at) last = field.data[at];
    if ((bitmap & kHoldsMadeBy) != 0) {
        if (field.size - at < 2) return;
        // The host system is the high byte of "version made by".
        found.host_system = static_cast<std::uint8_t>(le16(field.data + at) >> 8);
        at += 2;
    }
    if ((bitmap & kHoldsInternal) != 0) {
        if (field.size - at < 2) return;
        at += 2;
    }
    if ((bitmap & kHoldsExternal) != 0) {
        if (field.size - at < 4) return;
        found.external_attributes = le32(field.data + at);
        // attributes_at already holds block_offset, so this adds the field's place in the block
        // and the value's place in the field.
        found.attributes_at += field_at + at;
    }
}

}  // namespace

std::optional<XlField> find_xl_field(const unsigned char* extra, std::size_t size, std::uint8_t header_system,
                                     std::uint64_t block_offset) {
    std::optional<XlField> found;
    for_each_extra_field(extra, size, [&](const ExtraField& field) {
        if (field.kind != kXlFieldId) return true;
        XlField xl;
        xl.host_system = header_system;
        xl.attributes_at = block_offset;
        // The field data's offset within the block.
        read_xl_values(field, static_cast<std::size_t>(field.data - extra), xl);
        found = xl;
        return false;
    });
    return found;
}

}  // namespace vk::detail
