/*
 * Works out each entry's kind from its central directory record and checks that the archive reader
 * and other readers would take the same kind. attributes_file_type turns external attributes into
 * a file type, and declared_folder and declared_link combine it with a trailing slash.
 * entries_shown_as_files lists byte rewrites, and entries_keep_their_declarations checks sizes,
 * CRCs and places over the whole directory.
 */
#include "entry_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "extra_block.h"
#include "vk_common_utility/text/package_text.h"
#include "xl_field.h"

namespace vk::detail {
namespace {

// The systems whose external attributes the archive reader takes an entry's kind from.
constexpr std::uint8_t kMsDosHost = 0;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kMsDosFolderAttribute = 0x10;
// The Unix mode is the attributes' upper 16 bits: 0xA1FF0000 gives mode 0120777, whose S_IFMT bits
// are S_IFLNK.
constexpr unsigned kUnixModeShift = 16;
// Where the external attributes stand in a central header.
constexpr std::uint64_t kExternalAttributesAt = 38;

bool ends_with_slash(std::string_view name) { return !name.empty() && name.back() == '/'; }

// The file type of the entry's Unix mode; 0 where the system that wrote it keeps none.
mode_t unix_file_type(const CentralEntry& record) {
    // Unlike attributes_file_type, this gives 0 both for non-Unix hosts and for a Unix mode
    // without type bits, and entries_shown_as_files uses that 0 to leave such entries alone.
    return record.host_system == kUnixHost ? ((record.external_attributes >> kUnixModeShift) & S_IFMT) : 0;
}

mode_t central_file_type(const CentralEntry& record) {
    return attributes_file_type(record.host_system, record.external_attributes);
}

bool attributes_say_folder(const CentralEntry& record) { return central_file_type(record) == S_IFDIR; }

// How a file type is named to the user: "a file", "a folder", ...
std::string file_type_text(mode_t type) {
    switch (type) {
        case S_IFREG: return "a file";
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a symbolic link";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        // Any other type is shown in octal, as in "an entry of file type 0160000".
        default: return fmt::format("an entry of file type 0{:o}", type);
    }
}

// The two bytes of attributes at `at` (the upper half, which holds a Unix mode) as the reader is
// shown them: the mode of a regular file with the same permissions.
void show_mode_as_file(std::uint32_t attributes, std::uint64_t at, ShownBytes& shown) {
    // Clears the type bits of the upper half and sets S_IFREG, leaving the permissions and the
    // lower half as they are: 0xA1FF0000 becomes 0x81FF0000.
    const std::uint32_t as_file = (attributes & ~(static_cast<std::uint32_t>(S_IFMT) << kUnixModeShift)) |
                                  (static_cast<std::uint32_t>(S_IFREG) << kUnixModeShift);
    // The attributes are little-endian, so bytes at+2 and at+3 hold bits 16 to 23 and 24 to 31;
    // only those two bytes are listed.
    shown.push_back({static_cast<off_t>(at + 2), static_cast<unsigned char>(as_file >> 16)});
    shown.push_back({static_cast<off_t>(at + 3), static_cast<unsigned char>(as_file >> 24)});
}

}  // namespace

mode_t attributes_file_type(std::uint8_t host_system, std::uint32_t external_attributes) {
    switch (host_system) {
        case kMsDosHost: return (external_attributes & kMsDosFolderAttribute) != 0 ? S_IFDIR : S_IFREG;
        case kUnixHost: {
            const mode_t type = (external_attributes >> kUnixModeShift) & S_IFMT;
            // A Unix mode with no type bits counts as a file.
            return type != 0 ? type : S_IFREG;
        }
        default: return S_IFREG;
    }
}

bool link_keeps_off_moved_folders(std::string_view name, std::string& error) {
    const std::string created = created_path(name);
    // A link that neither layout check names is accepted at once. Otherwise its places are tried
    // in layout::places order, and the first moved folder among them is reported, worded by
    // whether it is the link's own path.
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
    // Any one of the three marks is enough; attributes can declare a folder only for MS-DOS and
    // Unix hosts, through attributes_file_type.
    return ends_with_slash(record.name) || ends_with_slash(name) || attributes_say_folder(record);
}

bool declared_link(const CentralEntry& record, std::string_view name) {
    // Only a Unix host can declare a link, and a folder mark wins: a Unix link mode on "x/" gives
    // a folder.
    return unix_file_type(record) == S_IFLNK && !declared_folder(record, name);
}

std::string unshared_kind_fault(const CentralEntry& record) {
    const mode_t central = central_file_type(record);
    // The central header's 'xl' field is checked before the local one; an absent field or one
    // without attributes is skipped, and the first field that disagrees is reported.
    for (const auto& [xl, header] : {std::pair{&record.xl, "central"}, std::pair{&record.local_xl, "local"}}) {
        if (!*xl || !(*xl)->external_attributes) continue;
        const mode_t copied = attributes_file_type((*xl)->host_system, *(*xl)->external_attributes);
        if (copied == central) continue;
        return fmt::format(
            "is {} by the attributes of its central header and {} by its extra field of kind {} in its {} "
            "header, which some readers of the archive read and others do not",
            file_type_text(central), file_type_text(copied), extra_field_text(kXlFieldId), header);
    }
    return {};
}

std::string reader_kind_fault(const CentralEntry& record, std::string_view name, mode_t reader_type,
                              bool reader_holds_name) {
    const bool folder = declared_folder(record, name);
    // A folder marked only by its name is expected as a folder only when the reader holds the
    // name: "a/" with MS-DOS attributes 0 and no name held is expected to be a regular file.
    const bool seen_as_folder = folder && (reader_holds_name || attributes_say_folder(record));
    if (reader_type == (seen_as_folder ? S_IFDIR : S_IFREG)) return {};
    const mode_t declared = folder ? S_IFDIR : central_file_type(record);
    // A link, device, FIFO or socket that the reader takes for one although it is shown a file.
    if (declared == reader_type) {
        return fmt::format("is {} by its central header, and the archive reader takes it for one where it is shown "
                           "a file",
                           file_type_text(declared));
    }
    return fmt::format("is {} by its central header, and the archive reader takes it for {}", file_type_text(declared),
                       file_type_text(reader_type));
}

ShownBytes entries_shown_as_files(const std::vector<CentralEntry>& records) {
    ShownBytes shown;
    for (const CentralEntry& record : records) {
        const mode_t type = unix_file_type(record);
        if (type == 0 || type == S_IFREG || type == S_IFDIR) continue;
        // The mode is the attributes' upper half, in the header's last two bytes of them.
        show_mode_as_file(record.external_attributes, record.central_offset + kExternalAttributesAt, shown);
        // The 'xl' fields that repeat it (one that gives another type refuses the entry).
        for (const std::optional<XlField>* xl : {&record.xl, &record.local_xl}) {
            // Only a Unix 'xl' field that gives the same type is rewritten; a field that gives
            // another type is left unchanged.
            if (*xl && (*xl)->external_attributes && (*xl)->host_system == kUnixHost &&
                attributes_file_type(kUnixHost, *(*xl)->external_attributes) == type) {
                show_mode_as_file(*(*xl)->external_attributes, (*xl)->attributes_at, shown);
            }
        }
    }
    // Bytes are pushed record by record, central before 'xl', so sorting puts them in file order.
    std::sort(shown.begin(), shown.end(), [](const ShownByte& a, const ShownByte& b) { return a.offset < b.offset; });
    return shown;
}

bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error, layout::PlaceConflict& conflict) {
    // Reset first, so it is empty after a size or CRC error as well as on success.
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
        // No content has the CRC 00000000, so a size of 0 with any other CRC is refused.
        if (record.uncompressed_size == 0 && record.crc32 != 0) {
            error = fmt::format("\"{}\" declares no content and the CRC {:08x}, not the 00000000 of no content",
                                PackageText(name), record.crc32);
            return false;
        }
        // An entry's place is added only after its own checks pass, using the folder flag found
        // above; the first conflict ends the walk.
        if (!places.add(position, folder, conflict)) {
            error = layout::place_conflict_text(conflict).text();
            return false;
        }
    }
    return true;
}

}  // namespace vk::detail
