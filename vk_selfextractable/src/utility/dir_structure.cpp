// correct_dir_structure: moves the content of a sub-folder (normally "l64") up into the
// extraction folder, through the folder moves of the package layout: from the extraction
// folder's descriptor, never through a link, never replacing a file.
#include <cerrno>
#include <vector>

#include "utility/utility.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

namespace vk {

ConsoleText move_failure_text(const std::string& folder, const layout::EntryMove& move) {
    const std::string where = move.failed_at.empty() ? folder : folder + "/" + move.failed_at;
    return console_format("\"{}\": {}", PackageText(where), SystemError{move.error});
}

std::optional<layout::EntryMove> correct_dir_structure(int top, const std::string& root, const std::string& name) {
    VK_LOG(DebugLog, "correct_dir_structure() - Begin");
    const std::string sub_folder = root + "/" + name;
    VK_LOG(DebugLog, "correct_dir_structure() - Inside the subdir: {}", PackageText(sub_folder));
    std::vector<layout::EntryMove> moves;
    if (const int error = layout::raise_folder(top, name, moves)) {
        VK_LOG(DebugLog, "correct_dir_structure() - Failed to read the subdir content");
        VK_LOG(DebugLog, "correct_dir_structure() - End");
        // A package without the folder has nothing to move; one that cannot be opened or
        // listed (a link or a file at its name, no descriptor left) fails the move.
        if (error == ENOENT) return std::nullopt;
        layout::EntryMove failed;
        failed.error = error;
        return failed;
    }
    VK_LOG(DebugLog, "correct_dir_structure() - Extraction Path is: {}", PackageText(root));
    const PackageText destination(root + "/");
    std::optional<layout::EntryMove> failed;
    for (const layout::EntryMove& move : moves) {
        const PackageText entry(sub_folder + "/" + move.name);
        if (move.kept) {
            VK_LOG(DebugLog, "correct_dir_structure() - {} is not moved: its name is kept for the folder's marker",
                   entry);
        } else if (move.type_unknown) {
            VK_LOG(DebugLog, "correct_dir_structure() - The path {} is not a file type.", entry);
        } else if (move.error != 0) {
            VK_LOG(DebugLog, "correct_dir_structure() - copying of file from {} to {} failed. Error code is:{}", entry,
                   destination, move_failure_text(sub_folder, move));
            if (!failed) failed = move;
        } else {
            VK_LOG(DebugLog, "correct_dir_structure() - Copying of file from {} to {} success", entry, destination);
        }
    }
    VK_LOG(DebugLog, "correct_dir_structure() - End");
    return failed;
}

}  // namespace vk
