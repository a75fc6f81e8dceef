/*
 * Finds out what stands at an extraction path when it is not a folder, and words a console line
 * naming it. not_a_folder_line looks at the path itself and, while nothing stands there, at each
 * folder above it, until it meets something. kind_text then names that thing from the lstat mode
 * bits.
 */
#include "view/target_kind.h"

#include <sys/stat.h>

#include <cerrno>

#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/text/package_text.h"

namespace vk {
namespace {


// What `st` (not followed) describes at `path`, with an article.
OwnText kind_text(const struct stat& st, const std::string& path) {
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    // lstat does not follow links, so a second stat through the link tells a working link from a
    // dangling one.
    struct stat followed {};
    if (S_ISLNK(st.st_mode)) {
        return ::stat(path.c_str(), &followed) == 0 ? OwnText("a symbolic link")
                                                    : OwnText("a symbolic link that leads nowhere");
    }
    return "something other than a folder";
}

}  // namespace

std::optional<ConsoleText> not_a_folder_line(const std::string& path) {
    const std::string named(without_trailing_slashes(path));
    std::string at = named;
    for (;;) {
        struct stat st {};
        // For "FILE/sub" where FILE is a regular file, lstat fails with ENOTDIR. The loop steps up
        // to "FILE", and the line names "FILE" as a regular file.
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return std::nullopt;
            const OwnText kind = kind_text(st, at);
            if (at == named) {
                return console_format(
                    "Cannot extract into {}: it is {}, not a folder. Choose a folder that does not exist yet or is "
                    "empty.",
                    PackageText(path), kind);
            }
            return console_format(
                "Cannot extract into {}: {} is {}, not a folder. Choose a folder that does not exist yet or is empty.",
                PackageText(path), PackageText(at), kind);
        }
        // Any error other than a missing or non-folder step (for example, EACCES) ends the search
        // with no line.
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        const std::size_t slash = at.rfind('/');
        if (slash == std::string::npos || at == "/") return std::nullopt;
        // A slash at index 0, as in "/a", steps up to "/". That is a folder, so the next pass
        // returns nothing.
        at = slash == 0 ? std::string("/") : std::string(without_trailing_slashes(at.substr(0, slash)));
    }
}

}  // namespace vk
