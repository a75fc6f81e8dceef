#include "payload_tree.h"

#include <algorithm>
#include <system_error>

#include "build_stop.h"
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

bool list_tree(const fs::path& folder, const std::string& prefix, std::vector<TreeEntry>& entries,
               std::string& error) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (const auto& child : fs::directory_iterator(folder, ec)) children.push_back(child);
    if (ec) {
        error = folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& child : children) {
        if (build_stops(error) || !name_is_kept(child.path(), error)) return false;
        const std::string name = prefix + child.path().filename().string();
        if (child.is_directory(ec) && !child.is_symlink(ec)) {
            entries.push_back({child.path(), name + "/", true});
            if (!list_tree(child.path(), name + "/", entries, error)) return false;
        } else if (child.is_regular_file(ec)) {
            // A link to a file is packed as the file.
            entries.push_back({child.path(), name, false});
        } else if (child.is_symlink(ec)) {
            error = child.path().string() + ": a link to a folder or to nothing; only links to files are packed";
            return false;
        } else {
            error = child.path().string() + ": neither a regular file nor a folder";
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
