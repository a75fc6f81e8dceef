// File-system helpers shared by the front end and the action side.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// Mode choices of create_secure_directory.
enum : std::uint8_t {
    kDirModeTemporary = 0,      // 01700
    kDirModeExtractTarget = 1,  // 01755
    kDirModeLogFolder = 2,      // 0755
};

// A folder of the run's own (its log folders), made or taken once and held from then on.
struct SecureDirectory {
    UniqueFd folder;  // valid when the folder can be used
    // Why it cannot be, naming the path; and whether a user other than root may have decided
    // what stands on the way or at the place (a folder or link of a user's, a folder that others
    // can write): the run must not go on then.
    std::string reason;
    bool user_decided = false;
};

// Reaches the folder at `path` through folders of root's alone (resolve_root_holder_making(),
// which makes the missing ones with the mode choice's mode), then makes it, or takes the folder
// that stands there, never through a link, and holds it: it must be root's and written by root
// alone. A regular file, a symbolic link to a folder, and what a user decided are refused with
// a console line; what cannot be made is not said. A process that is not root reaches the folder
// as any path (resolve_holder_making()) and takes it whoever's it is.
SecureDirectory create_secure_directory(const std::string& path, std::uint8_t mode_index);
// The same for the folder `name` in the held folder `parent`, shown as `path`.
SecureDirectory create_secure_directory_at(int parent, const std::string& name, const std::string& path,
                                           std::uint8_t mode_index);
// The folder that holds the last name of `path`, reached and made as create_secure_directory()
// reaches and makes them (links on the way followed where that rule follows them), and held;
// `name` is that last name (empty when `path` has none, "/" say: the folder is then that one).
SecureDirectory reach_secure_holder(const std::string& path, std::uint8_t mode_index, std::string& name);
// `folder`, the folder at `path`, when it is root's and written by root alone (for a process that
// is root); else refused with a console line as a user's doing.
SecureDirectory keep_if_roots_alone(UniqueFd folder, const std::string& path);
// The mode that create_secure_directory gives for a mode choice (0 for an unknown one).
mode_t secure_directory_mode(std::uint8_t mode_index);

// Whether `word` occurs in the UTF-16 file, ignoring ASCII letter case; an open or read
// failure gives the error, a file over kMaxDocumentBytes std::errc::file_too_large.
std::variant<std::error_code, bool> find_text_in_utf16_file(const std::string& path, const std::string& word);

}  // namespace vk
