#include "payload_tree.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "build_stop.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/layout/archive_name.h"
#include "vk_common_utility/layout/entry_places.h"
#include "vk_common_utility/text/text.h"

namespace vk::tools::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefused = ": the package would refuse it";

// false with the reason when the archive cannot carry the name of the file or folder `path` as
// it is: the package would extract it under another name, or refuse it.
bool name_is_kept(const fs::path& path, std::string& error) {
    const std::string fault = archive_name_fault(path.filename().string());
    if (fault.empty()) return true;
    error = escape_control_bytes(path.string()) + ": the name " + fault + "; rename it";
    return false;
}

// The names in `folder`, in byte order; false with the reason when it cannot be listed. The
// payload is the builder's to read as its user names it: a link to a folder is followed.
bool sorted_names(const fs::path& folder, std::vector<std::string>& names, std::string& error) {
    const UniqueFd listed(open_folder_path(folder.string()));
    if (const int failure = listed.valid() ? list_folder(listed.get(), names) : errno; failure != 0) {
        error = folder.string() + ": " + errno_text(failure);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool list_tree(const fs::path& folder, const std::string& prefix, std::vector<TreeEntry>& entries,
               std::string& error) {
    std::vector<std::string> names;
    if (!sorted_names(folder, names, error)) return false;
    for (const std::string& child_name : names) {
        const fs::path child = folder / child_name;
        if (build_stops(error) || !name_is_kept(child, error)) return false;
        std::error_code ec;
        const bool link = fs::is_symlink(fs::symlink_status(child, ec));
        const fs::file_status status = fs::status(child, ec);
        const std::string name = prefix + child_name;
        if (fs::is_directory(status) && !link) {
            entries.push_back({child, name + "/", true});
            if (!list_tree(child, name + "/", entries, error)) return false;
        } else if (fs::is_regular_file(status)) {
            // A link to a file is packed as the file.
            entries.push_back({child, name, false});
        } else if (link) {
            error = child.string() + ": a link to a folder or to nothing; only links to files are packed";
            return false;
        } else {
            error = child.string() + ": neither a regular file nor a folder";
            return false;
        }
    }
    return true;
}

// false with the reason when the package would refuse the entries for where they stand.
bool entries_keep_the_layout(const fs::path& payload, const std::vector<TreeEntry>& entries, std::string& error) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const TreeEntry& entry : entries) names.push_back(entry.name);
    layout::EntryPlaces places(names);
    for (std::size_t position = 0; position < entries.size(); ++position) {
        if (layout::takes_marker_place(names[position])) {
            error = escape_control_bytes(entries[position].path.string()) +
                    ": the name is kept for the extraction folder's marker " + kExtractionMarkerName + kRefused;
            return false;
        }
        layout::PlaceConflict conflict;
        if (!places.add(position, entries[position].folder, conflict)) {
            error = escape_control_bytes(payload.string()) + ": " + layout::place_conflict_text(conflict).text() +
                    kRefused;
            return false;
        }
    }
    return true;
}

}  // namespace

bool list_payload(const fs::path& payload, std::vector<TreeEntry>& entries, std::string& error) {
    entries.clear();
    return list_tree(payload, "", entries, error) && entries_keep_the_layout(payload, entries, error);
}

}  // namespace vk::tools::detail
