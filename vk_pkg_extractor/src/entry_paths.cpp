#include "entry_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "vk_common_utility/package_text.h"

namespace vk::detail {
namespace {

// The folders whose content the front end moves up into the extraction folder: the platform
// folder, the payload and the rollback program's folder.
constexpr std::array<std::string_view, 3> kRaisedFolders = {"l64", "payload", "updaterollback"};

// The systems whose external attributes the archive reader takes an entry's kind from.
constexpr std::uint8_t kMsDosHost = 0;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kMsDosFolderAttribute = 0x10;
constexpr unsigned kUnixModeShift = 16;

bool ends_with_slash(std::string_view name) { return !name.empty() && name.back() == '/'; }

bool attributes_say_folder(const CentralEntry& record) {
    switch (record.host_system) {
        case kMsDosHost: return (record.external_attributes & kMsDosFolderAttribute) != 0;
        case kUnixHost: return ((record.external_attributes >> kUnixModeShift) & S_IFMT) == S_IFDIR;
        default: return false;
    }
}

}  // namespace

std::string created_path(std::string_view name) {
    std::string path;
    for_each_component(name, [&](std::string_view component) {
        if (!path.empty()) path += '/';
        path += component;
    });
    return path;
}

std::string raised_path(std::string_view path) {
    for (;;) {
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) break;
        const std::string_view first = path.substr(0, slash);
        if (std::find(kRaisedFolders.begin(), kRaisedFolders.end(), first) == kRaisedFolders.end()) break;
        path = path.substr(slash + 1);
    }
    return std::string(path);
}

bool declared_folder(const CentralEntry& record, std::string_view name) {
    return ends_with_slash(record.name) || ends_with_slash(name) ||
           (record.unicode_path && ends_with_slash(record.unicode_path->name)) || attributes_say_folder(record);
}

bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error) {
    std::unordered_map<std::string, std::size_t> first_at;
    first_at.reserve(names.size());
    for (std::size_t position = 0; position < names.size() && position < records.size(); ++position) {
        const std::string& name = names[position];
        const CentralEntry& record = records[position];
        if (declared_folder(record, name) && record.uncompressed_size != 0) {
            error = fmt::format("\"{}\" is a folder and declares {} bytes of content", PackageText(name),
                                record.uncompressed_size);
            return false;
        }
        if (record.uncompressed_size == 0 && record.crc32 != 0) {
            error = fmt::format("\"{}\" declares no content and the CRC {:08x}, not the 00000000 of no content",
                                PackageText(name), record.crc32);
            return false;
        }
        std::string path = created_path(name);
        const auto [earlier, added] = first_at.emplace(std::move(path), position);
        if (!added) {
            error = fmt::format("\"{}\" and \"{}\" are both extracted to \"{}\"", PackageText(names[earlier->second]),
                                PackageText(name), PackageText(earlier->first));
            return false;
        }
    }
    return true;
}

}  // namespace vk::detail
