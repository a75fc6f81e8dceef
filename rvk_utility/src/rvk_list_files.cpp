// Folder listings by name pattern.
#include <dirent.h>
#include <fnmatch.h>

#include <memory>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/path_names.h"

std::int32_t ListFiles(const RVKString& folder, const RVKString& name_start, const RVKString& name_end,
                       const RVKString& extension, std::vector<RVKString>& files, bool full_paths) {
    if (folder.empty()) return 1;
    const std::string folder_text = folder.GetUTF8String();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder_text.c_str()), ::closedir);
    if (!listing) return 1;
    const std::string start = name_start.GetUTF8String();
    const std::string end = name_end.GetUTF8String();
    const std::string suffix = extension.GetUTF8String();
    const bool match_base_name = suffix.empty() && (!start.empty() || !end.empty());
    const bool match_whole_name = !match_base_name && (!start.empty() || !end.empty() || !suffix.empty());
    const std::string pattern = match_base_name ? start + "*" + end : start + "*" + end + "." + suffix;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (vk::is_dot_or_dot_dot(name) || entry->d_type == DT_DIR) continue;
        const RVKString name_text(name.c_str(), RVKString::kModeUtf8);
        bool taken = true;
        if (match_base_name) {
            const std::string base = RVKFile(name_text).GetBaseName().GetUTF8String();
            taken = ::fnmatch(pattern.c_str(), base.c_str(), FNM_CASEFOLD) == 0;
        } else if (match_whole_name) {
            taken = ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
        }
        if (taken) files.push_back(full_paths ? folder + "/" + name.c_str() : name_text);
    }
    return 0;
}
