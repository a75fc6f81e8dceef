// Extraction-folder preparation and the small path helpers of the front end.
#pragma once

#include <string>

namespace vk {

// Moves every entry of root/name up into root (files replaced, folders merged).
void correct_dir_structure(const std::string& root, const std::string& name);
// Adds the owner execute bit to the folder open on `folder` and everything below it, through
// descriptors alone (`root` names it in the log); true when it failed.
bool add_execute_permission(int folder, const std::string& root);
// True in a release build (the build records its configuration name).
bool is_release_build();
std::string current_dir_text();
std::string path_to_text(const std::string& path);
std::string join_folder_and_name(const std::string& folder, const std::string& name);
bool path_not_exists(const std::string& path);
// The marker file `name` in the folder open on `folder` (named `folder_text` in the log).
void create_file_in_folder(int folder, const std::string& name);
void delete_file_in_folder(int folder, const std::string& folder_text, const std::string& name);
void trim_line_end(std::string& text);

}  // namespace vk
