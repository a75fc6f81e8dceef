/*
 * Gives each value that its header marks as continued in Zip64 an 8-byte slot in the block's first
 * Zip64 field, in the order the values are given, and records each slot's offset from the block's
 * start. A marked value that finds no slot gets a sentence naming it and the cause; otherwise the
 * result is empty.
 */
#include "vk_pkg_extractor/zip64_field.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "extra_block.h"
#include "little_endian.h"

namespace vk {
namespace {

constexpr std::size_t kZip64ValueSize = 8;

// Why a marked value is not placed, and what the readers of the archive then do.
std::string unplaced_text(const Zip64Value& value, const std::string& cause) {
    return fmt::format(
        "marks its {} as continued in a Zip64 extra field, and {}: readers of the archive take {} for it or "
        "refuse the entry",
        value.name, cause, detail::kZip64Marker);
}

}  // namespace

std::string place_zip64_values(const unsigned char* extra, std::size_t size, std::span<Zip64Value> values) {
    std::optional<detail::ExtraField> zip64;
    const std::optional<detail::CutExtraField> cut =
        detail::for_each_extra_field(extra, size, [&zip64](const detail::ExtraField& field) {
            if (field.kind != detail::kZip64ExtraId) return true;
            zip64 = field;
            return false;
        });
    std::size_t used = 0;  // bytes of the field's data that the values before took
    // Unmarked values take no slot, so later values move forward.
    for (Zip64Value& value : values) {
        if (!value.marked) continue;
        // With a 16-byte field and three marked values, the slots are at data offsets 0 and 8, and
        // the third value is told the field ends after 16 bytes.
        if (zip64 && zip64->size - used >= kZip64ValueSize) {
            value.place = static_cast<std::size_t>(zip64->data - extra) + used;
            used += kZip64ValueSize;
            continue;
        }
        if (zip64)
            return unplaced_text(value, fmt::format("its Zip64 field ends before it, after {} bytes", zip64->size));
        // The block ended in a field that declares more bytes than remain.
        if (cut) {
            return unplaced_text(value, fmt::format("its extra fields end in a field of kind {} that declares {} "
                                                    "bytes where they hold {} more",
                                                    detail::extra_field_text(cut->kind), cut->declared, cut->left));
        }
        return "";
    }
    return "";
}

}  // namespace vk
