// Folder listings by name pattern.
#include <dirent.h>
#include <fnmatch.h>

#include <vector>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/folder_walk.h"

std::int32_t ListFiles(const RVKString& folder, const RVKString& name_start, const RVKString& name_end,
                       const RVKString& extension, std::vector<RVKString>& files, bool full_paths) {
    // Returns 1 only for an empty folder name or a folder that cannot be opened or listed whole;
    // otherwise 0, even when nothing matches.
    if (folder.empty()) return 1;
    const std::string folder_text = folder.GetUTF8String();
    const vk::UniqueFd listed(vk::open_folder_path(folder_text));
    std::vector<vk::FolderEntry> entries;
    if (!listed.valid() || vk::list_folder_entries(listed.get(), entries) != 0) return 1;
    const std::string start = name_start.GetUTF8String();
    const std::string end = name_end.GetUTF8String();
    const std::string suffix = extension.GetUTF8String();
    // With only a start or an end, "start*end" is matched against the base name. Once an extension
    // is given, "start*end.ext" is matched against the whole name, and with nothing given every
    // entry is taken.
    const bool match_base_name = suffix.empty() && (!start.empty() || !end.empty());
    const bool match_whole_name = !match_base_name && (!start.empty() || !end.empty() || !suffix.empty());
    const std::string pattern = match_base_name ? start + "*" + end : start + "*" + end + "." + suffix;
    for (const vk::FolderEntry& entry : entries) {
        const std::string& name = entry.name;
        // Only entries the listing types as folders are skipped; links and entries of unknown type
        // are kept.
        if (entry.type == DT_DIR) continue;
        const RVKString name_text(name.c_str(), RVKString::kModeUtf8);
        bool taken = true;
        if (match_base_name) {
            const std::string base = RVKFile(name_text).GetBaseName().GetUTF8String();
            // FNM_CASEFOLD makes the match ignore case, so "Log1" matches the start "log".
            taken = ::fnmatch(pattern.c_str(), base.c_str(), FNM_CASEFOLD) == 0;
        } else if (match_whole_name) {
            taken = ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
        }
        // Matches are appended to files, which is not cleared first.
        if (taken) files.push_back(full_paths ? folder + "/" + name.c_str() : name_text);
    }
    return 0;
}
