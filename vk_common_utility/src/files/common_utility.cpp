#include "vk_common_utility/files/common_utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/private_folder.h"
#include "vk_common_utility/text/console.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

constexpr mode_t kDirModes[] = {01700, 01755, 0755};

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
    if (st.st_uid != 0) return fmt::format("{} is a folder of {}, not of root", path, owner_text(st.st_uid));
    if (others_can_write(st)) return fmt::format("{} can be written by group or others", path);
    return {};
}

}  // namespace

mode_t secure_directory_mode(std::uint8_t mode_index) {
    return mode_index < std::size(kDirModes) ? kDirModes[mode_index] : 0;
}

SecureDirectory create_secure_directory_at(int parent, const std::string& name, const std::string& path,
                                           std::uint8_t mode_index) {
    if (mode_index >= std::size(kDirModes)) return not_made(path, EINVAL);
    for (int attempt = 0; attempt < kSecureDirectoryLooks; ++attempt) {
        struct stat look {};
        if (::fstatat(parent, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return not_made(path, errno);
            // Every missing folder gets the same mode (the process umask applies), and is held as
            // the folder made; what someone else made at the name meanwhile is looked at again.
            PrivatelyMade made = make_folder_privately(parent, name, kDirModes[mode_index], kOwnerKept);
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
    if (mode_index >= std::size(kDirModes)) return not_made(path, EINVAL);
    // A run that is not root is refused whatever it finds: it reaches the folders as any path.
    const bool root = ::geteuid() == 0;
    ResolvedPlace place = root ? resolve_root_holder_making(path, kDirModes[mode_index])
                               : resolve_holder_making(path, kDirModes[mode_index]);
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

SecureDirectory create_secure_directory(const std::string& path, std::uint8_t mode_index) {
    std::string name;
    SecureDirectory holder = reach_secure_holder(path, mode_index, name);
    if (!holder.folder.valid()) return holder;
    if (!name.empty()) return create_secure_directory_at(holder.folder.get(), name, path, mode_index);
    // "/" or a path that ends in "..": the folder reached is the one named.
    return keep_if_roots_alone(std::move(holder.folder), path);
}

std::variant<std::error_code, bool> find_text_in_utf16_file(const std::string& path, const std::string& word) {
    std::string bytes;
    int error_number = 0;
    switch (read_file_bounded(path, bytes, error_number)) {
        case BoundedRead::Ok: break;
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
