// Folder copies.
#include <dirent.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/folder_walk.h"

namespace {

bool copy_whole_tree(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::error_code error;
    std::filesystem::directory_iterator entries(source, error);
    if (error) return false;
    bool complete = true;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) continue;
        std::filesystem::copy(entry.path(), destination / name,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::copy_symlinks,
                              error);
        if (error) complete = false;
    }
    return complete;
}

bool copy_one_level(const std::string& source, const std::string& destination) {
    const vk::UniqueFd listed(vk::open_folder_path(source));
    std::vector<std::string> names;
    if (!listed.valid() || vk::list_folder(listed.get(), names) != 0) return false;
    bool complete = true;
    for (const std::string& name : names) {
        const std::string from = source + "/" + name;
        const std::string to = destination + "/" + name;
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

bool CopyFolder(const RVKFile& source, const RVKFile& destination, bool whole_tree, bool refuse_existing) {
    if (!source.HasPath() || !destination.HasPath() || !IsDirectory(source.GetPath()) ||
        !IsDirectory(destination.GetPath())) {
        return false;
    }
    // The destination, being a folder, exists.
    if (refuse_existing) return false;
    if (source == destination) return false;
    const std::string from = source.GetPath().GetUTF8String();
    const std::string to = destination.GetPath().GetUTF8String();
    return whole_tree ? copy_whole_tree(from, to) : copy_one_level(from, to);
}
