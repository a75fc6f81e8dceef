#include "entry_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdint>

#include "vk_common_utility/package_text.h"

namespace vk::detail {
namespace {

// The systems whose external attributes the archive reader takes an entry's kind from.
constexpr std::uint8_t kMsDosHost = 0;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kMsDosFolderAttribute = 0x10;
constexpr unsigned kUnixModeShift = 16;
// Where the external attributes stand in a central header.
constexpr std::uint64_t kExternalAttributesAt = 38;

bool ends_with_slash(std::string_view name) { return !name.empty() && name.back() == '/'; }

// The file type of the entry's Unix mode; 0 where the system that wrote it keeps none.
mode_t unix_file_type(const CentralEntry& record) {
    return record.host_system == kUnixHost ? ((record.external_attributes >> kUnixModeShift) & S_IFMT) : 0;
}

bool attributes_say_folder(const CentralEntry& record) {
    switch (record.host_system) {
        case kMsDosHost: return (record.external_attributes & kMsDosFolderAttribute) != 0;
        case kUnixHost: return ((record.external_attributes >> kUnixModeShift) & S_IFMT) == S_IFDIR;
        default: return false;
    }
}

}  // namespace

bool link_keeps_off_moved_folders(std::string_view name, std::string& error) {
    const std::string created = created_path(name);
    if (!layout::is_moved(created) && !layout::is_moved_folder(created)) return true;
    for (const std::string& place : layout::places(created)) {
        if (!layout::is_moved_folder(place)) continue;
        error = place == created ? fmt::format("A symbolic link takes the place of the folder \"{}\", whose content the run "
                                               "moves", place)
                                 : fmt::format("A symbolic link takes the place of the folder \"{}\", whose content the run "
                                               "moves, once it is moved up there",
                                               place);
        return false;
    }
    return true;
}

bool declared_folder(const CentralEntry& record, std::string_view name) {
    return ends_with_slash(record.name) || ends_with_slash(name) ||
           (record.unicode_path && ends_with_slash(record.unicode_path->name)) || attributes_say_folder(record);
}

bool declared_link(const CentralEntry& record, std::string_view name) {
    return unix_file_type(record) == S_IFLNK && !declared_folder(record, name);
}

ShownBytes entries_shown_as_files(const std::vector<CentralEntry>& records) {
    ShownBytes shown;
    for (const CentralEntry& record : records) {
        const mode_t type = unix_file_type(record);
        if (type == 0 || type == S_IFREG || type == S_IFDIR) continue;
        const std::uint32_t as_file =
            (record.external_attributes & ~(static_cast<std::uint32_t>(S_IFMT) << kUnixModeShift)) |
            (static_cast<std::uint32_t>(S_IFREG) << kUnixModeShift);
        // The mode is the attributes' upper half, in the header's last two bytes of them.
        const auto at = static_cast<off_t>(record.central_offset + kExternalAttributesAt);
        shown.push_back({at + 2, static_cast<unsigned char>(as_file >> 16)});
        shown.push_back({at + 3, static_cast<unsigned char>(as_file >> 24)});
    }
    std::sort(shown.begin(), shown.end(), [](const ShownByte& a, const ShownByte& b) { return a.offset < b.offset; });
    return shown;
}

bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error, layout::PlaceConflict& conflict) {
    conflict = layout::PlaceConflict();
    layout::EntryPlaces places(names);
    for (std::size_t position = 0; position < names.size() && position < records.size(); ++position) {
        const std::string& name = names[position];
        const CentralEntry& record = records[position];
        const bool folder = declared_folder(record, name);
        if (folder && record.uncompressed_size != 0) {
            error = fmt::format("\"{}\" is a folder and declares {} bytes of content", PackageText(name),
                                record.uncompressed_size);
            return false;
        }
        if (record.uncompressed_size == 0 && record.crc32 != 0) {
            error = fmt::format("\"{}\" declares no content and the CRC {:08x}, not the 00000000 of no content",
                                PackageText(name), record.crc32);
            return false;
        }
        if (!places.add(position, folder, conflict)) {
            error = layout::place_conflict_text(conflict).text();
            return false;
        }
    }
    return true;
}

}  // namespace vk::detail
