#include "record_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>

#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk::detail {
namespace {

// How long a run waits for another run's update of the record.
constexpr std::uint64_t kRecordLockWaitMs = 30000;
constexpr std::uint64_t kRecordLockPollMs = 20;

}  // namespace

UniqueFd lock_record(int folder, const std::string& path) {
    UniqueFd fd = open_creating_at(folder, kXarnRecordLockName, O_RDWR | O_CLOEXEC, kPrivateFileMode);
    if (!fd.valid()) {
        VK_LOG(DebugLog, "Failed to open the lock of {}: {}", PackageText(path), SystemError{errno});
        return fd;
    }
    // Another run's writer is waited for at the full pace, also when a signal ends this run.
    const PaceKept pace;
    for (std::uint64_t waited = 0;; waited += kRecordLockPollMs) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= kRecordLockWaitMs) {
            VK_LOG(DebugLog, "Failed to lock {}: {}", PackageText(path), SystemError{errno});
            return UniqueFd();
        }
        sleep_ms(kRecordLockPollMs);
    }
}

}  // namespace vk::detail
