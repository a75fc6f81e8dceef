#include "entry_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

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

namespace {

// Where the entries stand, created and moved: files and links by every place they take, folders
// (declared, or needed on the way to an entry) by the first entry that needs each. Folders
// merge; anything else at one place is one entry too many.
class EntryPlaces {
public:
    EntryPlaces(const std::vector<std::string>& names, std::size_t count) : names_(names) { leaves_.reserve(count); }

    // false with the reason when the entry at `position`, created at `created`, meets another.
    bool add(std::size_t position, const std::string& created, bool folder, std::string& error) {
        if (folder && !declared_.emplace(created, position).second) {
            error = both_text(declared_[created], position, created, created);
            return false;
        }
        if (!layout::is_moved(created)) return add_place(position, created, created, folder, error);
        for (const std::string& place : layout::places(created)) {
            if (!add_place(position, created, place, folder, error)) return false;
        }
        return true;
    }

private:
    bool add_place(std::size_t position, const std::string& created, const std::string& place, bool folder,
                   std::string& error) {
        if (!add_parents(position, place, error)) return false;
        if (folder) return add_folder(position, place, error);
        const auto [earlier, added] = leaves_.emplace(place, position);
        if (!added) {
            error = both_text(earlier->second, position, created, place);
            return false;
        }
        const auto needed = folders_.find(place);
        if (needed != folders_.end()) {
            error = folder_text(position, needed->second, place);
            return false;
        }
        return true;
    }

    bool add_folder(std::size_t position, const std::string& place, std::string& error) {
        if (place.empty() || !folders_.emplace(place, position).second) return true;
        const auto leaf = leaves_.find(place);
        if (leaf == leaves_.end()) return true;
        error = folder_text(leaf->second, position, place);
        return false;
    }

    // The folders that hold `place`; those of the last place added are known already.
    bool add_parents(std::size_t position, std::string_view place, std::string& error) {
        const std::size_t slash = place.rfind('/');
        if (slash == std::string_view::npos) return true;
        const std::string_view parent = place.substr(0, slash);
        if (parent == last_parent_) return true;
        last_parent_ = std::string(parent);
        for (std::string_view folder = parent;;) {
            const std::string key(folder);
            if (folders_.count(key) != 0) return true;
            if (!add_folder(position, key, error)) return false;
            const std::size_t up = folder.rfind('/');
            if (up == std::string_view::npos) return true;
            folder = folder.substr(0, up);
        }
    }

    // Whether both entries are created at `place` itself.
    bool both_created_at(std::size_t one, std::size_t other, const std::string& place) const {
        return created_path(names_[one]) == place && created_path(names_[other]) == place;
    }

    std::string extracted_text(std::size_t one, std::size_t other, const std::string& place) const {
        return fmt::format("\"{}\" and \"{}\" are both extracted to \"{}\"", PackageText(names_[std::min(one, other)]),
                           PackageText(names_[std::max(one, other)]), PackageText(place));
    }

    std::string both_text(std::size_t earlier, std::size_t position, const std::string&,
                          const std::string& place) const {
        if (both_created_at(earlier, position, place)) return extracted_text(earlier, position, place);
        return fmt::format("\"{}\" and \"{}\" both stand at \"{}\" once the run moves them up",
                           PackageText(names_[earlier]), PackageText(names_[position]), PackageText(place));
    }

    std::string folder_text(std::size_t leaf, std::size_t folder, const std::string& place) const {
        if (both_created_at(leaf, folder, place)) return extracted_text(leaf, folder, place);
        return fmt::format("\"{}\" stands at \"{}\", where \"{}\" needs a folder", PackageText(names_[leaf]),
                           PackageText(place), PackageText(names_[folder]));
    }

    const std::vector<std::string>& names_;
    std::unordered_map<std::string, std::size_t> leaves_;
    std::unordered_map<std::string, std::size_t> folders_;
    std::unordered_map<std::string, std::size_t> declared_;
    std::string last_parent_;
};

}  // namespace

bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error) {
    EntryPlaces places(names, names.size());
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
        if (!places.add(position, created_path(name), folder, error)) return false;
    }
    return true;
}

}  // namespace vk::detail
