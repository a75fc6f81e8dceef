/*
 * Opens a file for writing by creating it, never through a link. When the caller's flags lack
 * O_EXCL, it falls back to opening a regular file that already stands at the name. Paths below the
 * run's folder are reached from that folder's held descriptor. Every caller gets an
 * OpenedDocument, an errno-style descriptor, or, from write_regular_file, a message that is empty
 * on success.
 */
#include "vk_common_utility/files/created_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

// A file removed between the two opens is created again; this many rounds at most.
constexpr int kOpenCreatingAttempts = 3;

OpenedDocument failed_open(int error_number) {
    OpenedDocument opened;
    opened.error_number = error_number;
    return opened;
}

}  // namespace

UniqueFd create_file_at(int folder, const std::string& name, int flags, mode_t mode) {
    // O_EXCL with O_CREAT makes this fail with EEXIST on any existing entry, a link included.
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (!fd.valid()) return fd;
    // Its mode is set on the descriptor, past the umask.
    if (::fchmod(fd.get(), mode) != 0) {
        // errno is saved because the removal may overwrite it, so callers see the fchmod error.
        const int error = errno;
        (void)remove_while_named(folder, name, fd.get());
        errno = error;
        return UniqueFd();
    }
    return fd;
}

OpenedDocument open_creating_file_at(int folder, const std::string& name, int flags, mode_t mode) {
    // An exclusive request never falls back to an existing file: one create, its errno on failure.
    if ((flags & O_EXCL) != 0) {
        OpenedDocument created;
        created.fd = create_file_at(folder, name, flags, mode);
        if (!created.fd.valid()) return failed_open(errno);
        created.result = BoundedRead::Ok;
        return created;
    }
    for (int attempt = 0; attempt < kOpenCreatingAttempts; ++attempt) {
        OpenedDocument created;
        created.fd = create_file_at(folder, name, flags, mode);
        if (created.fd.valid()) {
            created.result = BoundedRead::Ok;
            return created;
        }
        // Only EEXIST means something stands there; any other create error ends the call.
        if (errno != EEXIST) return failed_open(errno);
        OpenedDocument existing = open_regular_file_at(folder, name, flags);
        // ENOENT here means the file was removed after the create saw it, so another round creates
        // it; e.g. three such races end in EEXIST.
        if (existing.result == BoundedRead::Ok || existing.error_number != ENOENT) return existing;
    }
    return failed_open(EEXIST);
}

OpenedDocument open_creating_file(const std::string& path, int flags, mode_t mode) {
    // A file below the run's folder is created from the folder that the run holds.
    RunFolderPlace place;
    if (!place_in_run_folder(path, place)) return open_creating_file_at(AT_FDCWD, path, flags, mode);
    // The path is below the run's folder, but that folder could not be held.
    if (!place.holder.valid()) return failed_open(errno);
    return open_creating_file_at(place.holder.get(), place.name, flags, mode);
}

UniqueFd open_creating(const std::string& path, int flags, mode_t mode) {
    OpenedDocument opened = open_creating_file(path, flags, mode);
    // errno is set only on failure, so a valid descriptor leaves errno as the open left it.
    if (opened.result != BoundedRead::Ok) errno = opened.error_number;
    return std::move(opened.fd);
}

UniqueFd open_creating_at(int folder, const std::string& name, int flags, mode_t mode) {
    OpenedDocument opened = open_creating_file_at(folder, name, flags, mode);
    if (opened.result != BoundedRead::Ok) errno = opened.error_number;
    return std::move(opened.fd);
}

std::string write_refusal_text(std::string_view path, const OpenedDocument& opened) {
    if (opened.result == BoundedRead::Ok) return {};
    if (opened.result == BoundedRead::NotRegular) {
        return fmt::format("{} is not written: it is {}, not a regular file", PackageText(path).escaped(), opened.kind);
    }
    return fmt::format("{}: {}", PackageText(path).escaped(), errno_text(opened.error_number));
}

std::string write_regular_file(const std::string& path, std::string_view text, mode_t mode) {
    OpenedDocument opened = open_creating_file(path, O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
    if (opened.result != BoundedRead::Ok) return write_refusal_text(path, opened);
    // close_checked is part of success because a write error can surface only at close.
    if (!write_all(opened.fd.get(), text) || !opened.fd.close_checked()) {
        return fmt::format("{}: {}", PackageText(path).escaped(), errno_text(errno));
    }
    return {};
}

}  // namespace vk
