#include "model/run_deadline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "model/shared_clock.h"
#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/root_file.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kDeadlineSuffix[] = ".deadline";
// "<device> <inode> <deadline> <clock>\n": three decimal numbers of at most 20 digits and the
// clock's name; older builds wrote no clock, and their own namespace's boot clock.
constexpr std::uint64_t kMaxDeadlineBytes = 96;
constexpr char kDeadlineClock[] = "host-boot-clock";
constexpr int kDeadlineWriteFlags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

std::string run_deadline_path(const std::string& lock_path) { return lock_path + kDeadlineSuffix; }

bool write_run_deadline(const std::string& lock_path, int lock_fd, std::uint64_t deadline) {
    const std::string path = run_deadline_path(lock_path);
    struct stat lock {};
    if (::fstat(lock_fd, &lock) != 0) {
        VK_LOG(DebugLog, "Cannot examine the lock file {}: {}", PackageText(lock_path), SystemError{errno});
        return false;
    }
    const UniqueFd fd = open_creating(path, kDeadlineWriteFlags, kPrivateFileMode);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        VK_LOG(DebugLog, "Cannot write the run's deadline {}: {}", PackageText(path), SystemError{errno});
        return false;
    }
    if (const char* reason = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is not written: {}", PackageText(path), PackageText(reason));
        return false;
    }
    const std::string text =
        std::to_string(lock.st_dev) + " " + std::to_string(lock.st_ino) + " " + std::to_string(deadline) + " " + kDeadlineClock + "\n";
    if (!write_all(fd.get(), text)) {
        VK_LOG(DebugLog, "Cannot write the run's deadline {}: {}", PackageText(path), SystemError{errno});
        return false;
    }
    return true;
}

std::optional<std::uint64_t> read_run_deadline(const std::string& lock_path, int lock_fd) {
    const std::string path = run_deadline_path(lock_path);
    OpenedDocument document = open_document(path);
    if (document.result != BoundedRead::Ok) {
        if (document.error_number != ENOENT) VK_LOG(DebugLog, "The run's deadline {} is not read", PackageText(path));
        return std::nullopt;
    }
    struct stat st {};
    struct stat lock {};
    if (::fstat(document.fd.get(), &st) != 0 || ::fstat(lock_fd, &lock) != 0) return std::nullopt;
    if (const char* reason = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is passed over: {}", PackageText(path), PackageText(reason));
        return std::nullopt;
    }
    std::string text;
    int error = 0;
    if (read_descriptor_bounded(document.fd.get(), text, error, kMaxDeadlineBytes) != BoundedRead::Ok) {
        return std::nullopt;
    }
    std::istringstream fields(text);
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t deadline = 0;
    std::string clock;
    if (!(fields >> device >> inode >> deadline) || device != lock.st_dev || inode != lock.st_ino) {
        VK_LOG(DebugLog, "The run's deadline {} is not that of the lock file", PackageText(path));
        return std::nullopt;
    }
    if (!(fields >> clock) || clock != kDeadlineClock) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is passed over: it is not in the host's boot clock", PackageText(path));
        return std::nullopt;
    }
    return deadline;
}

bool run_deadline_passed(const std::string& lock_path, int lock_fd) {
    const std::optional<std::uint64_t> deadline = read_run_deadline(lock_path, lock_fd);
    if (!deadline) return false;
    const std::optional<std::uint64_t> now = shared_boot_seconds();
    if (!now) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is passed over: the time cannot be told here",
               PackageText(run_deadline_path(lock_path)));
        return false;
    }
    return *now >= *deadline;
}

void remove_run_deadline(const std::string& lock_path) {
    const std::string path = run_deadline_path(lock_path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        VK_LOG(DebugLog, "Cannot remove the run's deadline {}: {}", PackageText(path), SystemError{errno});
    }
}

}  // namespace vk
