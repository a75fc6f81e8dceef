#include "vk_common_utility/created_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vk {
namespace {

// A file removed between the two opens is created again; this many rounds at most.
constexpr int kOpenCreatingAttempts = 3;

// Creates the file; its mode is then set on the descriptor, past the umask.
UniqueFd create_new(const std::string& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL, mode));
    if (!fd.valid()) return fd;
    if (::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        (void)::unlink(path.c_str());
        errno = error;
        return UniqueFd();
    }
    return fd;
}

}  // namespace

UniqueFd open_creating(const std::string& path, int flags, mode_t mode) {
    if ((flags & O_EXCL) != 0) return create_new(path, flags, mode);
    for (int attempt = 0; attempt < kOpenCreatingAttempts; ++attempt) {
        UniqueFd created = create_new(path, flags, mode);
        if (created.valid() || errno != EEXIST) return created;
        UniqueFd existing(::open(path.c_str(), flags & ~O_CREAT));
        if (existing.valid() || errno != ENOENT) return existing;
    }
    return UniqueFd();
}

}  // namespace vk
