/*
 * Records, reads and removes the deadline file beside a lock file, its text tied to that lock file
 * by device and inode. write_run_deadline stats the held lock file, opens the deadline file by
 * name in the lock folder, checks it with not_root_private_reason and writes what
 * run_deadline_text builds. read_run_deadline does the same checks in reverse, reads a bounded
 * amount and hands the text to parse_run_deadline, which matches device and inode.
 * run_deadline_passed treats a missing, foreign or unreadable deadline as not passed, and
 * remove_run_deadline unlinks it by name.
 */
#include "model/run_deadline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <system_error>
#include <vector>

#include "model/shared_clock.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/root_file.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kDeadlineSuffix[] = ".deadline";
// "<device> <inode>", then "<deadline> <clock>" for each clock, on one line: decimal numbers of
// at most 20 digits and the clocks' names. Older builds wrote the host's boot clock alone, and
// before that no clock (their own namespace's boot clock), which no run judges.
constexpr std::uint64_t kMaxDeadlineBytes = 128;
constexpr char kBootClockName[] = "host-boot-clock";
constexpr char kWallClockName[] = "wall-clock";
// Write-only and truncated, so a shorter text leaves no tail of an earlier one; O_NOFOLLOW refuses
// a link at the name, and O_NONBLOCK keeps a FIFO there from blocking the open.
constexpr int kDeadlineWriteFlags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

LockPath run_deadline_path(const LockPath& lock_path) { return lock_path.beside(kDeadlineSuffix); }

bool write_run_deadline(const LockPath& lock_path, int lock_fd, const SharedTime& deadline) {
    const LockPath path = run_deadline_path(lock_path);
    // The lock file is examined through its open descriptor, so the device and inode written are
    // those of the file this run holds, not of whatever its name leads to now.
    struct stat lock {};
    if (::fstat(lock_fd, &lock) != 0) {
        VK_LOG(DebugLog, "Cannot examine the lock file {}: {}", PackageText(lock_path.shown), SystemError{errno});
        return false;
    }
    const UniqueFd fd = open_creating_at(path.folder, path.name, kDeadlineWriteFlags, kPrivateFileMode);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        VK_LOG(DebugLog, "Cannot write the run's deadline {}: {}", PackageText(path.shown), SystemError{errno});
        return false;
    }
    // The ownership check runs on the opened descriptor; a file at that name that fails it is left
    // unwritten and counts as a failure.
    if (const char* reason = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is not written: {}", PackageText(path.shown),
               PackageText(reason));
        return false;
    }
    // For example, device 2049, inode 131, boot moment 5000 and wall moment 900 give "2049 131
    // 5000 host-boot-clock 900 wall-clock\n".
    const std::string text = run_deadline_text(lock.st_dev, lock.st_ino, deadline);
    if (!write_all(fd.get(), text)) {
        VK_LOG(DebugLog, "Cannot write the run's deadline {}: {}", PackageText(path.shown), SystemError{errno});
        return false;
    }
    return true;
}

std::string run_deadline_text(std::uint64_t device, std::uint64_t inode, const SharedTime& deadline) {
    std::string text = std::to_string(device) + " " + std::to_string(inode);
    // A clock is written only when the deadline has it; a deadline with neither gives "<device>
    // <inode>\n", which parse_run_deadline refuses.
    if (deadline.host_boot) text += " " + std::to_string(*deadline.host_boot) + " " + kBootClockName;
    if (deadline.wall) text += " " + std::to_string(*deadline.wall) + " " + kWallClockName;
    return text + "\n";
}

std::optional<SharedTime> parse_run_deadline(const std::string& text, std::uint64_t device, std::uint64_t inode) {
    std::istringstream fields(text);
    std::uint64_t read_device = 0;
    std::uint64_t read_inode = 0;
    // A mismatched or unreadable device or inode means the text belongs to another lock file than
    // the one open here.
    if (!(fields >> read_device >> read_inode) || read_device != device || read_inode != inode) {
        VK_LOG(DebugLog, "The run's deadline is not that of the lock file");
        return std::nullopt;
    }
    // Then pairs of a moment and its clock's name; a clock of another name is passed over.
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    SharedTime deadline;
    // An odd count of words leaves a moment without its clock's name, and the whole deadline is
    // then refused.
    bool pairs = words.size() % 2 == 0;
    for (std::size_t i = 0; pairs && i < words.size(); i += 2) {
        std::uint64_t moment = 0;
        const char* end = words[i].data() + words[i].size();
        const std::from_chars_result read = std::from_chars(words[i].data(), end, moment);
        // The moment must be digits filling the whole word: "12x" still sets its clock, but pairs
        // turns false, the loop stops and the deadline is refused.
        pairs = read.ec == std::errc() && read.ptr == end;
        // A clock named twice keeps its last moment.
        if (words[i + 1] == kBootClockName) deadline.host_boot = moment;
        if (words[i + 1] == kWallClockName) deadline.wall = moment;
    }
    // For example, "7 9 50 other-clock" has well-formed pairs but no known clock, so it gives
    // none.
    if (!pairs || (!deadline.host_boot && !deadline.wall)) {
        VK_LOG(SupportLogMarked, "The run's deadline is passed over: it is in no clock that every run can read");
        return std::nullopt;
    }
    return deadline;
}

std::optional<SharedTime> read_run_deadline(const LockPath& lock_path, int lock_fd) {
    const LockPath path = run_deadline_path(lock_path);
    OpenedDocument document = open_document_at(path.folder, path.name);
    if (document.result != BoundedRead::Ok) {
        // A missing file is the ordinary case of no deadline recorded, so only other failures are
        // logged.
        if (document.error_number != ENOENT) {
            VK_LOG(DebugLog, "The run's deadline {} is not read", PackageText(path.shown));
        }
        return std::nullopt;
    }
    struct stat st {};
    struct stat lock {};
    // The deadline file is examined for its owner, the lock file for the device and inode its text
    // must name.
    if (::fstat(document.fd.get(), &st) != 0 || ::fstat(lock_fd, &lock) != 0) return std::nullopt;
    if (const char* reason = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is passed over: {}", PackageText(path.shown),
               PackageText(reason));
        return std::nullopt;
    }
    std::string text;
    int error = 0;
    // A read that does not come back Ok within kMaxDeadlineBytes counts as no deadline.
    if (read_descriptor_bounded(document.fd.get(), text, error, kMaxDeadlineBytes) != BoundedRead::Ok) {
        return std::nullopt;
    }
    return parse_run_deadline(text, lock.st_dev, lock.st_ino);
}

bool run_deadline_passed(const LockPath& lock_path, int lock_fd) {
    const std::optional<SharedTime> deadline = read_run_deadline(lock_path, lock_fd);
    if (!deadline) return false;
    // The boot clock decides when both sides have it, otherwise the wall clock.
    const std::optional<bool> reached = shared_time_reached(shared_time_now(), *deadline);
    // None when now and the deadline share no clock, as when the deadline holds the boot clock
    // alone and only the wall clock can be read here.
    if (!reached) {
        VK_LOG(SupportLogMarked, "The run's deadline {} is passed over: the time cannot be told here",
               PackageText(run_deadline_path(lock_path).shown));
        return false;
    }
    return *reached;
}

void remove_run_deadline(const LockPath& lock_path) {
    const LockPath path = run_deadline_path(lock_path);
    // Removed by name in the held folder; ENOENT means there was none to remove.
    if (::unlinkat(path.folder, path.name.c_str(), 0) != 0 && errno != ENOENT) {
        VK_LOG(DebugLog, "Cannot remove the run's deadline {}: {}", PackageText(path.shown), SystemError{errno});
    }
}

}  // namespace vk
