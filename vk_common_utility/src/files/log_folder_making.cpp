// Each of the run's log folders made or taken, never through a link, and kept only when root
// alone decides what stands in it.
#include "vk_common_utility/files/log_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vk_common_utility/files/folder_modes.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/text/console.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

// A made folder found replaced, or removed, right after it was made is looked at this often.
constexpr int kSecureDirectoryLooks = 3;

SecureDirectory not_made(const std::string& path, int error) {
    SecureDirectory failed;
    failed.reason = fmt::format("{}: {}", path, errno_text(error));
    return failed;
}

// Refused with `line` on the console.
SecureDirectory refused(const std::string& path, const ConsoleText& line, std::string_view why) {
    print_line(line);
    SecureDirectory failed;
    failed.reason = fmt::format("{}: {}", path, why);
    return failed;
}

SecureDirectory user_decided(std::string reason) {
    print_line(console_format("Security risk; directory cannot be used: {}\n", PackageText(reason)));
    SecureDirectory failed;
    failed.reason = std::move(reason);
    failed.user_decided = true;
    return failed;
}

// Why the folder `path` (its status `st`) is not root's alone; "" when it is.
std::string not_roots_alone(const std::string& path, const struct stat& st) {
    if (!owned_by_root(st)) return fmt::format("{} is a folder of {}, not of root", path, owner_text(st.st_uid));
    if (others_can_write(st)) return fmt::format("{} can be written by group or others", path);
    return {};
}

}  // namespace

SecureDirectory create_secure_directory_at(int parent, const std::string& name, const std::string& path,
                                           std::uint8_t mode_index) {
    const mode_t mode = secure_directory_mode(mode_index);
    if (mode == 0) return not_made(path, EINVAL);
    for (int attempt = 0; attempt < kSecureDirectoryLooks; ++attempt) {
        struct stat look {};
        if (::fstatat(parent, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return not_made(path, errno);
            // Every missing folder gets the same mode (the process umask applies), and is held as
            // the folder made; what someone else made at the name meanwhile is looked at again.
            PrivatelyMade made = make_folder_privately(parent, name, mode, kOwnerKept);
            if (made.folder.valid()) return keep_if_roots_alone(std::move(made.folder), path);
            if (made.error != EEXIST || made.meddled) return not_made(path, made.error);
            continue;
        }
        if (S_ISLNK(look.st_mode)) {
            // Only what the console says depends on where the link leads: it is never used.
            struct stat target {};
            const bool leads = ::fstatat(parent, name.c_str(), &target, 0) == 0;
            if (leads && S_ISDIR(target.st_mode)) {
                return refused(path,
                               console_format("Security risk; directory is a symbolic link: {}\n", PackageText(path)),
                               "it is a symbolic link");
            }
            if (!leads || !S_ISREG(target.st_mode)) return not_made(path, EEXIST);
        }
        if (S_ISREG(look.st_mode) || S_ISLNK(look.st_mode)) {
            return refused(path, console_format("File already exists: {}\n", PackageText(path)), "it is a file");
        }
        if (!S_ISDIR(look.st_mode)) return not_made(path, EEXIST);
        UniqueFd folder = open_folder_at(parent, name);
        if (!folder.valid() && (errno == ENOTDIR || errno == ELOOP)) continue;  // replaced since the look
        if (!folder.valid()) return not_made(path, errno);
        return keep_if_roots_alone(std::move(folder), path);
    }
    return not_made(path, EAGAIN);
}

SecureDirectory keep_if_roots_alone(UniqueFd folder, const std::string& path) {
    struct stat held {};
    if (::fstat(folder.get(), &held) != 0) return not_made(path, errno);
    if (std::string why = not_roots_alone(path, held); !why.empty() && ::geteuid() == 0) {
        return user_decided(std::move(why));
    }
    SecureDirectory kept;
    kept.folder = std::move(folder);
    return kept;
}

SecureDirectory reach_secure_holder(const std::string& path, std::uint8_t mode_index, std::string& name) {
    const mode_t mode = secure_directory_mode(mode_index);
    if (mode == 0) return not_made(path, EINVAL);
    // A run that is not root is refused whatever it finds: it reaches the folders as any path.
    const bool root = ::geteuid() == 0;
    ResolvedPlace place = root ? resolve_root_holder_making(path, mode) : resolve_holder_making(path, mode);
    if (place.error != 0) {
        // What a user put on the way (a folder or link of theirs, made meanwhile) is said; that a
        // folder cannot be made is not.
        const bool decided = root && (place.error == EACCES || place.error == EEXIST || place.error == ELOOP);
        if (decided) return user_decided(std::move(place.reason));
        SecureDirectory failed;
        failed.reason = std::move(place.reason);
        return failed;
    }
    name = std::move(place.name);
    SecureDirectory reached;
    reached.folder = std::move(place.holder);
    return reached;
}

}  // namespace vk
