// Folder copies.
#include <filesystem>
#include <string>
#include <vector>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/folder_walk.h"

namespace {

// The names in the folder at `folder`, listed whole; false when it cannot be opened or listed.
bool listed_names(const std::string& folder, std::vector<std::string>& names) {
    // The listing is read through a descriptor opened on the folder, and a partial listing counts
    // as a failure, so no copy starts from an incomplete name list.
    const vk::UniqueFd listed(vk::open_folder_path(folder));
    return listed.valid() && vk::list_folder(listed.get(), names) == 0;
}

// Each entry's own tree is copied by std::filesystem::copy, which replaces what stands at a
// file's place.
bool copy_whole_tree(const std::string& source, const std::string& destination) {
    std::vector<std::string> names;
    if (!listed_names(source, names)) return false;
    bool complete = true;
    for (const std::string& name : names) {
        // Names beginning with a dot, hidden entries among them, are not copied in this mode.
        if (name.starts_with(".")) continue;
        std::error_code error;
        std::filesystem::copy(std::filesystem::path(source) / name, std::filesystem::path(destination) / name,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::copy_symlinks,
                              error);
        // A failed entry does not stop the loop; the remaining entries are still copied, and only
        // the result reports the failure.
        if (error) complete = false;
    }
    return complete;
}

bool copy_one_level(const std::string& source, const std::string& destination) {
    std::vector<std::string> names;
    if (!listed_names(source, names)) return false;
    bool complete = true;
    for (const std::string& name : names) {
        const std::string from = source + "/" + name;
        const std::string to = destination + "/" + name;
        // Subfolders are only created, empty, at the destination. Files are copied with
        // fail_if_exists false, so an existing destination file is replaced.
        if (IsDirectory(RVKString(from.c_str(), RVKString::kModeUtf8))) {
            std::error_code error;
            std::filesystem::create_directories(to, error);
            if (error) complete = false;
        } else if (!RVKFile(RVKString(from.c_str(), RVKString::kModeUtf8))
                        .CopyTo(RVKFile(RVKString(to.c_str(), RVKString::kModeUtf8)), false)) {
            complete = false;
        }
    }
    return complete;
}

}  // namespace

// Returns true only when every entry was copied; both sides must be existing folders, and nothing
// is copied when refuse_existing is set.
bool CopyFolder(const RVKFile& source, const RVKFile& destination, bool whole_tree, bool refuse_existing) {
    if (!source.HasPath() || !destination.HasPath() || !IsDirectory(source.GetPath()) ||
        !IsDirectory(destination.GetPath())) {
        return false;
    }
    // The destination, being a folder, exists.
    if (refuse_existing) return false;
    // The paths are compared as exact text, so this only catches one folder spelled the same way
    // twice.
    if (source == destination) return false;
    const std::string from = source.GetPath().GetUTF8String();
    const std::string to = destination.GetPath().GetUTF8String();
    return whole_tree ? copy_whole_tree(from, to) : copy_one_level(from, to);
}
