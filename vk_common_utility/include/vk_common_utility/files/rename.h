// Renaming an entry between two held folders without replacing what stands at its new place.
#pragma once

#include <cerrno>
#include <string>

namespace vk {

// What rename_without_replacing() answers for a folder on a kernel or file system that cannot
// rename without replacing (no RENAME_NOREPLACE), when its new place is in a folder that users
// other than the run's own can write: the rename would replace an empty folder that one of them
// puts at the name between the look and the rename.
inline constexpr int kRenameWouldReplace = EOPNOTSUPP;

// Renames `name` of the folder `from` to `name` of the folder `to` only where nothing stands
// there: 0, EEXIST (or ENOTEMPTY) when the place is taken, kRenameWouldReplace (above), else the
// errno. `folder`: it is a folder.
int rename_without_replacing(int from, const std::string& name, int to, bool folder);

// Why rename_without_replacing() failed with `error`, as a refusal says it.
std::string rename_failure_text(int error);

}  // namespace vk
