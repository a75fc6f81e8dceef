// correct_dir_structure: moves the content of a sub-folder (normally "l64") up into the
// extraction folder. Entries are moved by rename and never followed: a symbolic link is moved
// as the link itself, so nothing outside the extraction folder is read or removed.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "utility/utility.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

std::string failure(const fs::path& path, int error) {
    return fmt::format("\"{}\": {}", path.string(), errno_text(error));
}

// The entries of a folder; entries that cannot be read from the listing are left out.
std::optional<std::vector<fs::path>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

// Puts a file or symbolic link at `target`, replacing a file or link that is there.
std::optional<std::string> move_leaf(const fs::path& source, const fs::path& target) {
    if (std::rename(source.c_str(), target.c_str()) != 0) return failure(source, errno);
    return std::nullopt;
}

std::optional<std::string> move_entry(const fs::path& source, const fs::path& target);

// Merges the folder `source` into the existing folder `target`, then removes `source`.
std::optional<std::string> merge_folder(const fs::path& source, const fs::path& target) {
    auto entries = list_folder(source);
    if (!entries) return failure(source, errno != 0 ? errno : EIO);
    for (const fs::path& entry : *entries) {
        if (auto error = move_entry(entry, target / entry.filename())) return error;
    }
    std::error_code ec;
    fs::remove_all(source, ec);
    if (ec) return fmt::format("\"{}\": {}", source.string(), ec.message());
    return std::nullopt;
}

std::optional<std::string> move_entry(const fs::path& source, const fs::path& target) {
    struct stat from {};
    if (::lstat(source.c_str(), &from) != 0) return failure(source, errno);
    if (S_ISREG(from.st_mode) || S_ISLNK(from.st_mode)) return move_leaf(source, target);
    if (!S_ISDIR(from.st_mode)) return failure(source, EINVAL);
    if (!is_valid_utf8(source.filename().string())) return failure(source, EILSEQ);
    struct stat to {};
    if (::lstat(target.c_str(), &to) != 0) {
        if (errno != ENOENT) return failure(target, errno);
        return move_leaf(source, target);
    }
    // An existing link is never followed, not even to a folder.
    if (!S_ISDIR(to.st_mode)) return failure(target, ENOTDIR);
    return merge_folder(source, target);
}

}  // namespace

void correct_dir_structure(const std::string& root, const std::string& name) {
    VK_LOG(DebugLog, "correct_dir_structure() - Begin");
    std::string sub_folder = root + "/" + name;
    VK_LOG(DebugLog, "correct_dir_structure() - Inside the subdir: {}", PackageText(sub_folder));
    struct stat st {};
    // A sub-folder that is a symbolic link could lead anywhere: it is not listed.
    bool is_link = ::lstat(sub_folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    auto entries = is_link ? std::nullopt : list_folder(sub_folder);
    if (!entries) {
        VK_LOG(DebugLog, "correct_dir_structure() - Failed to read the subdir content");
        VK_LOG(DebugLog, "correct_dir_structure() - End");
        return;
    }
    VK_LOG(DebugLog, "correct_dir_structure() - Extraction Path is: {}", PackageText(root));
    std::string destination = root + "/";
    for (const fs::path& entry : *entries) {
        const PackageText entry_text(path_to_text(entry.string()));
        const PackageText destination_text(destination);
        if (entry.filename() == kExtractionMarkerName) {
            VK_LOG(DebugLog, "correct_dir_structure() - {} is not moved: its name is kept for the folder's marker",
                   entry_text);
            continue;
        }
        struct stat entry_stat {};
        if (::lstat(entry.c_str(), &entry_stat) != 0) {
            VK_LOG(DebugLog, "correct_dir_structure() - The path {} is not a file type.", entry_text);
            continue;
        }
        if (auto error = move_entry(entry, fs::path(destination) / entry.filename())) {
            VK_LOG(DebugLog, "correct_dir_structure() - copying of file from {} to {} failed. Error code is:{}",
                   entry_text, destination_text, *error);
        } else {
            VK_LOG(DebugLog, "correct_dir_structure() - Copying of file from {} to {} success", entry_text,
                   destination_text);
        }
    }
    VK_LOG(DebugLog, "correct_dir_structure() - End");
}

}  // namespace vk
