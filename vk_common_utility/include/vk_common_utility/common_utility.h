// File-system helpers shared by the front end and the action side.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "vk_common_utility/remove_tree.h"

namespace vk {

// Mode choices of create_secure_directory.
enum : std::uint8_t {
    kDirModeTemporary = 0,      // 01700
    kDirModeExtractTarget = 1,  // 01755
    kDirModeLogFolder = 2,      // 0755
};

// Whether the path itself is a symbolic link. Trailing "/" are ignored: "link/" names the link,
// although the system would follow it.
bool is_symbolic_link(const std::string& path);

// True when the path is a usable folder afterwards. Refuses regular files and symbolic links
// to folders with a console line.
bool create_secure_directory(const std::string& path, std::uint8_t mode_index);
// The mode that create_secure_directory gives for a mode choice (0 for an unknown one).
mode_t secure_directory_mode(std::uint8_t mode_index);

// Whether `word` occurs in the UTF-16 file, ignoring ASCII letter case; an open or read
// failure gives the error, a file over kMaxDocumentBytes std::errc::file_too_large.
std::variant<std::error_code, bool> find_text_in_utf16_file(const std::string& path, const std::string& word);

}  // namespace vk
