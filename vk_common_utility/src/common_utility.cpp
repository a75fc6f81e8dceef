/*
 * Path helpers: tell a symbolic link without following it, make folders with one of three fixed
 * modes, and look for a word in a UTF-16 file. create_secure_directory accepts an existing folder
 * only when the path itself is no link, refuses a regular file or a link, and has
 * resolve_folder_making make every missing folder. find_text_in_utf16_file reads the file through
 * read_file_bounded, decodes it and lower-cases both sides, so ASCII case does not matter.
 */
#include "vk_common_utility/common_utility.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/console.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/path_resolver.h"
#include "vk_common_utility/text.h"

namespace vk {
namespace fs = std::filesystem;
namespace {

// Indexed by mode_index: 0 is owner-only with the sticky bit, 1 lets everyone read and enter with
// the sticky bit, and 2 is the same as 1 without the sticky bit.
constexpr mode_t kDirModes[] = {01700, 01755, 0755};

// The path without trailing "/" (the root stays "/").
std::string without_trailing_slashes(const std::string& path) {
    // For "a/b//" this gives "a/b"; a path of slashes only gives "/", and an empty path stays
    // empty.
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

// lstat of the path itself: trailing "/" would make the system follow a link.
bool lstat_itself(const std::string& path, struct stat& st) {
    return ::lstat(without_trailing_slashes(path).c_str(), &st) == 0;
}

}  // namespace

bool is_symbolic_link(const std::string& path) {
    struct stat st {};
    return lstat_itself(path, st) && S_ISLNK(st.st_mode);
}

mode_t secure_directory_mode(std::uint8_t mode_index) {
    // An index past the table gives 0, a mode without any permission bits.
    return mode_index < std::size(kDirModes) ? kDirModes[mode_index] : 0;
}

bool create_secure_directory(const std::string& path, std::uint8_t mode_index) {
    if (mode_index >= std::size(kDirModes)) {
        return false;
    }
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec && fs::exists(status)) {
        if (fs::is_regular_file(status)) {
            print_line(console_format("File already exists: {}\n", PackageText(path)));
            return false;
        }
        if (fs::is_directory(status)) {
            // fs::status followed any link, so the path itself is looked at again: a link to a
            // folder is refused, not accepted as one.
            struct stat itself {};
            if (!lstat_itself(path, itself)) return false;
            if (S_ISLNK(itself.st_mode)) {
                print_line(console_format("Security risk; directory is a symbolic link: {}\n", PackageText(path)));
                return false;
            }
            return true;
        }
    }
    // A link that leads nowhere is no folder to make: what it names is not made either.
    struct stat itself {};
    if (lstat_itself(path, itself) && S_ISLNK(itself.st_mode)) return false;
    // Every missing folder gets the same mode (the process umask applies).
    return resolve_folder_making(path, kDirModes[mode_index]).error == 0;
}

std::variant<std::error_code, bool> find_text_in_utf16_file(const std::string& path, const std::string& word) {
    std::string bytes;
    int error_number = 0;
    switch (read_file_bounded(path, bytes, error_number)) {
        case BoundedRead::Ok: break;
        // Too large becomes file_too_large; every other failure carries the errno that
        // read_file_bounded recorded.
        case BoundedRead::TooLarge: return std::make_error_code(std::errc::file_too_large);
        case BoundedRead::OpenFailed:
        case BoundedRead::ReadFailed:
        case BoundedRead::NotRegular:
        case BoundedRead::Interrupted: return std::error_code(error_number, std::generic_category());
    }
    std::string text = ascii_lower(decode_utf16(bytes));
    return text.find(ascii_lower(word)) != std::string::npos;
}

}  // namespace vk
