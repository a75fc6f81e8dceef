/*
 * Derives an entry's names from its central record: the UTF-8 name the package lists and extracts,
 * and the bytes the archive library takes for it, which decide whether the library uses the
 * Unicode Path field. The two fault functions combine these readings into a name the package
 * cannot keep and records that readers would read differently.
 */
#include "entry_name.h"

#include <algorithm>

#include <fmt/format.h>

#include "cp437.h"
#include "crc32.h"
#include "entry_paths.h"
#include "extra_block.h"
#include "vk_common_utility/layout/archive_name.h"
#include "vk_common_utility/text/text.h"

namespace vk::detail {

bool is_ascii(std::string_view text) {
    // Bytes are compared as unsigned, so 0x80 and above count as non-ASCII; an empty text counts
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool recorded_name_is_readable(const CentralEntry& entry) { return entry.utf8_flag || is_ascii(entry.name); }

std::string utf8_entry_name(const CentralEntry& entry) {
    if (entry.unicode_path && !recorded_name_is_readable(entry) && names_recorded_name(*entry.unicode_path, entry.name)) {
        return entry.unicode_path->name;
    }
    // Unflagged bytes that already form valid UTF-8 stay as they are; only the other bytes are
    // read as CP437.
    if (!entry.utf8_flag && !is_valid_utf8(entry.name)) return cp437_to_utf8(entry.name);
    return entry.name;
}

ReaderName reader_name_of(const CentralEntry& entry) {
    const bool holds_none = entry.utf8_flag && !is_ascii(entry.name);
    // With no NUL, find gives npos and min keeps the whole name; for a name of a, NUL, b the held
    // bytes are just a.
    const std::string_view held(entry.name.data(), std::min(entry.name.size(), entry.name.find('\0')));
    if (entry.unicode_path && (holds_none || crc32_of(held) == entry.unicode_path->name_crc)) {
        return {entry.unicode_path->name, true};
    }
    return {entry.name, entry.utf8_flag};
}

std::string unkept_name_fault(const CentralEntry& entry, std::string_view name) {
    // Each later check runs only while no fault has been found, so the first fault found is the
    // one returned.
    std::string fault =
        entry.name.find('\0') != std::string::npos ? archive_name_byte_fault(entry.name) : std::string();
    if (fault.empty()) fault = archive_name_byte_fault(reader_name_of(entry).bytes);
    if (fault.empty()) fault = archive_name_fault(name);
    return fault;
}

std::string unshared_record_fault(const CentralEntry& entry) {
    const auto repeated = [](std::uint16_t kind, const char* header) {
        return fmt::format(
            "holds more than one extra field of kind {} in its {} header, of which readers of the archive take "
            "different ones",
            extra_field_text(kind), header);
    };
    if (entry.repeated_field) return repeated(*entry.repeated_field, "central");
    if (entry.repeated_local_field) return repeated(*entry.repeated_local_field, "local");
    // Compared with the raw recorded bytes, not with utf8_entry_name.
    if (entry.unicode_path && recorded_name_is_readable(entry) && entry.unicode_path->name != entry.name) {
        return fmt::format(
            "is named \"{}\" in {} and \"{}\" by its Unicode Path field, and readers of the archive take one "
            "name or the other",
            entry.name, entry.utf8_flag ? "UTF-8" : "ASCII", entry.unicode_path->name);
    }
    return unshared_kind_fault(entry);
}

}  // namespace vk::detail
