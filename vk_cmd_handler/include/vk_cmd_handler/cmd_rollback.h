// Folder copy, the rollback list file and the run of the package's rollback program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// The rollback list that the package's rollback program reads, in the extraction folder.
inline constexpr char kRollbackListFileName[] = "UpdRollBack.lst";
// The package's rollback program, started from the extraction folder.
inline constexpr char kRollbackProgramName[] = "UpdRollBack";
// How long the package's rollback program may run before it is killed.
inline constexpr std::uint64_t kFrameworkRollbackTimeoutSeconds = 60000;

// Copies the tree below the folder `folder` of the extraction folder, held as `top` (at
// `top_text`, which names it in the texts alone), into the extraction folder itself: folders
// merge, files get their content and permission bits, links are copied as links, and nothing
// replaces a file or link that stands at its place already. Returns true when the copy failed,
// with where and why in `reason` when given; what was copied before the failure stays. A
// `folder` that is not there or is no folder (a link to one too) is nothing to copy: false. A
// folder that cannot be opened is a failure. No folder is taken through a link.
bool copy_dir(int top, const std::string& folder, const std::string& top_text, std::string* reason = nullptr);

// Writes folder/UpdRollBack.lst, one line "./" + entry per entry in list order.
// 0 written; 1 not written (empty list, or the file could not be created).
std::uint8_t write_rollback_list(const std::string& folder, const std::vector<std::string>& entries);

// Runs "UpdRollBack" of `folder` in that folder and waits for it.
// 0 when it exited with status 0; 12 (kRunFrameworkRollbackFailed) otherwise: another exit
// status, not started, killed at the time-out, ended by a signal, or status not collected.
std::uint8_t run_framework_rollback(const std::string& folder);

}  // namespace vk
