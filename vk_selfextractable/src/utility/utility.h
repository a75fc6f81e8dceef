// Extraction-folder preparation and the small path helpers of the front end.
#pragma once

#include <optional>
#include <string>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// Moves every entry of the folder `name` of the extraction folder (open as `top`, at `root`,
// which only the log lines name) up into it: folders merge, a file or link never replaces what
// stands at its place, and nothing is followed through a link. The first move that failed, if
// any (a folder `name` that is missing is none; one that cannot be opened or listed fails with
// an empty entry name).
std::optional<layout::EntryMove> correct_dir_structure(int top, const std::string& root, const std::string& name);
// Why the move of one entry of the folder at `folder` (a path, for the text alone) failed, and
// where: the path at which it failed (escaped) and the system's reason.
ConsoleText move_failure_text(const std::string& folder, const layout::EntryMove& move);
// Adds the owner execute bit to the folder open on `folder` and everything below it, through
// descriptors alone (`root` names it in the log); true when it failed, with where and why in
// `reason` when given.
bool add_execute_permission(int folder, const std::string& root, ConsoleText* reason = nullptr);
// True in a release build (the build records its configuration name).
bool is_release_build();
// The working folder's path, as the system gives it (empty when it cannot be had).
std::string current_dir_text();
// `name` below `folder` (`name` alone when it is absolute or `folder` is empty): paths are bytes,
// joined as they are.
std::string join_folder_and_name(const std::string& folder, const std::string& name);
bool path_not_exists(const std::string& path);
// The marker file `name` in the folder open on `folder` (named `folder_text` in the log).
// The marker is held while it lives, and removed only while its name still leads to it.
UniqueFd create_file_in_folder(int folder, const std::string& name);
void delete_file_in_folder(int folder, const std::string& folder_text, const std::string& name, const UniqueFd& made);
void trim_line_end(std::string& text);

}  // namespace vk
