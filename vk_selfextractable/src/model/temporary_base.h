// The folders that hold the run's extraction folder: "/tmp", or "/opt/orvane" when /tmp cannot
// run programs. Each is reached once, through folders in which no one but root can rename
// anything, and must be such a folder itself (resolve_root_folder()): the package's programs
// find their libraries by the extraction folder's path, so no user may put another folder at a
// name on the way. From then on it is used only through its descriptor: the folders that killed
// runs left are removed from it, the choice between the two looks at it, the free space is
// measured on it, and the run's folder is made in it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

inline constexpr const char* kTemporaryBaseFolders[] = {"/tmp", "/opt/orvane"};
inline constexpr std::size_t kTmpBaseIndex = 0;
inline constexpr std::size_t kNoexecTmpBaseIndex = 1;

struct TemporaryBase {
    std::string path;
    // Held once reached and checked; else `error` (ENOENT: nothing stands there) and `reason`
    // say why not.
    UniqueFd folder;
    int error = 0;
    std::string reason;
};

// Reaches the folder `path` now (resolve_root_folder()); with `make`, the folders that are
// missing are made with `mode` on the way.
TemporaryBase reach_temporary_base(const std::string& path, bool make = false, mode_t mode = 0);

// The run's base folder kTemporaryBaseFolders[index], reached on first use and held for the
// run.
const TemporaryBase& temporary_base(std::size_t index);

// The same, made with `mode` (and the folders above it) when nothing stood there when it was
// first reached: the run is about to make its folder in it.
const TemporaryBase& made_temporary_base(std::size_t index, mode_t mode);

}  // namespace vk
