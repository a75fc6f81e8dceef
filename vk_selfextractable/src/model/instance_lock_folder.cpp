/*
 * Reaches the lock folder through resolve_root_folder, then checks the held descriptor with
 * roots_alone; on any failure the returned folder stays unset and `reason` explains why, naming
 * the path.
 */
#include "model/instance_lock_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/text/text.h"

namespace vk {

InstanceLockFolder reach_instance_lock_folder(const std::string& path) {
    InstanceLockFolder reached;
    ResolvedPlace place = resolve_root_folder(path, true, kInstanceLockFolderMode);
    if (place.error != 0) {
        reached.reason = std::move(place.reason);
        return reached;
    }
    struct stat st {};
    // fstat on the held descriptor judges the folder actually reached, so a rename of the path
    // after resolution cannot swap in another folder.
    if (::fstat(place.holder.get(), &st) != 0) {
        reached.reason = fmt::format("{}: {}", path, errno_text(errno));
        return reached;
    }
    // The lock files are made in it: no user may make or remove a name there.
    if (!roots_alone(st)) {
        reached.reason = fmt::format("{} can be written by group or others", path);
        return reached;
    }
    reached.folder = std::move(place.holder);
    return reached;
}

}  // namespace vk
