// File-system helpers shared by the front end and the action side.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace vk {

// Mode choices of create_secure_directory.
enum : std::uint8_t {
    kDirModeTemporary = 0,  // 01700
    kDirModeExtractTarget = 1,  // 01755
    kDirModeLogFolder = 2,  // 0755
};

// True when the path is a usable folder afterwards. Refuses regular files and symbolic links
// to folders with a console line.
bool create_secure_directory(const std::string& path, std::uint8_t mode_index);

// True only when the folder could be listed and has no entries.
bool is_directory_empty(const std::string& path);

// Appends every non-folder path of the tree, depth first; 0, or -1 when a level was
// incomplete or the top folder could not be listed.
std::int32_t walk_directory(const std::string& path, std::vector<std::string>& files);

// Whether `word` occurs in the UTF-16 file, ignoring ASCII letter case; an open failure
// gives the error.
std::variant<std::error_code, bool> find_text_in_utf16_file(const std::string& path, const std::string& word);

}  // namespace vk
