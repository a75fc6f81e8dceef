/*
 * Opens, checks and reads the run's lock files through a folder descriptor and a name, and names
 * the processes that hold one. open_lock_file looks at the name without following links and
 * creates the file when it is absent. It removes one that is not root's private regular file, and
 * it keeps only a descriptor of the very file it looked at. Each race shows up as Changed, which
 * open_lock_file_retrying retries up to kLockFileAttempts times. lock_owners narrows the processes
 * that have the file open to those that the kernel's lock table lists as holding a FLOCK on it,
 * and owner_text shows the process id the file holds.
 */
#include "model/lock_file.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/root_file.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// O_NOFOLLOW refuses a symbolic link in the last place, and O_NONBLOCK keeps an open of a
// non-regular file from blocking.
constexpr int kLockOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Each attempt ends with a lock file that another run created, removed or replaced meanwhile.
constexpr int kLockFileAttempts = 4;
// More than a process id and its line end: no lock file of the package's.
constexpr std::size_t kLockTextMaxBytes = 16;
// The kernel's table of the locks held; a larger one is not searched.
constexpr char kLockTable[] = "/proc/locks";
constexpr std::uint64_t kMaxLockTableBytes = 16ULL * 1024 * 1024;

constexpr int kHex = 16;
constexpr int kDecimal = 10;

// `text` read whole as a number in `base`; none when it is not one.
std::optional<std::uint64_t> whole_number(const std::string& text, int base) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value, base);
    // The whole text must be read: with base 10, "1a" fails because reading stops at 'a', and with
    // base 16 it gives 26. Empty text fails too.
    if (text.empty() || read.ec != std::errc() || read.ptr != end) return std::nullopt;
    return value;
}

// Called after the checks and just before openat, so a caller can act in the window between the
// look and the open.
std::function<void(const std::string&)> g_look_hook;

}  // namespace

void set_lock_file_look_hook(std::function<void(const std::string& path)> hook) { g_look_hook = std::move(hook); }

LockPath LockPath::beside(std::string_view suffix) const {
    // For example, the name "a.lock" with the suffix ".tmp" gives "a.lock.tmp" in the same folder,
    // and the shown text gains the same suffix.
    return LockPath{folder, name + std::string(suffix), shown + std::string(suffix)};
}

bool remove_broken(const LockPath& path, const struct stat& broken) {
    // Only the file that was found broken: another run may have put a new one there.
    struct stat now {};
    // A name that is gone or leads elsewhere counts as removed, and the caller's next attempt
    // looks at it afresh.
    if (::fstatat(path.folder, path.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, broken)) {
        return true;
    }
    if (S_ISDIR(broken.st_mode)) {
        const TreeRemoval removal = remove_folder_tree_at(path.folder, path.name, path.shown);
        // A tree already gone, with no mount points found below it, counts as removed.
        if (removal.removed() || (removal.error == ENOENT && removal.mount_points.empty())) return true;
        VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", PackageText(path.shown),
               PackageText(removal_failure_text(removal)));
        return false;
    }
    const int error = remove_while_named(path.folder, path.name, broken);
    // ENOENT means it vanished meanwhile, which is as good as removed.
    if (error == 0 || error == ENOENT) return true;
    VK_LOG(SupportLogMarked, "The broken lock file {} cannot be removed: {}", PackageText(path.shown),
           SystemError{error});
    return false;
}

bool still_named(const LockPath& path, int fd) {
    struct stat named {};
    struct stat opened {};
    // Any failing stat gives false, just as a name that now leads to another file does.
    return ::fstatat(path.folder, path.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           same_file(named, opened);
}

LockFileOpening open_lock_file(const LockPath& path, UniqueFd& fd, std::string& reason) {
    // Reset first, so that every Failed or Changed result leaves `fd` invalid and only Opened
    // leaves it valid.
    fd.reset();
    struct stat st {};
    if (::fstatat(path.folder, path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            reason = "the lock file " + path.shown + " cannot be examined: " + errno_text(errno);
            return LockFileOpening::Failed;
        }
        // Root's alone whatever the caller's umask.
        fd = create_file_at(path.folder, path.name, kLockOpenFlags, kPrivateFileMode);
        if (fd.valid()) return LockFileOpening::Opened;
        // EEXIST means another run created the file between the look and the create.
        if (errno == EEXIST) return LockFileOpening::Changed;
        reason = "the lock file " + path.shown + " cannot be created: " + errno_text(errno);
        return LockFileOpening::Failed;
    }
    if (S_ISLNK(st.st_mode)) {
        VK_LOG(DebugLog, "Symlink attack detected on lock file, failing safe");
        reason = "the lock file " + path.shown + " is a symbolic link";
        return LockFileOpening::Failed;
    }
    // Never opened unless a regular file (a FIFO would hold the run in its open), nor kept when
    // others could open it (and lock it).
    if (const char* broken = not_root_private_reason(st)) {
        VK_LOG(SupportLogMarked, "The lock file {} is no lock file of the package's: {}: replaced",
               PackageText(path.shown), PackageText(broken));
        if (remove_broken(path, st)) return LockFileOpening::Changed;
        reason = "the broken lock file " + path.shown + " cannot be removed";
        return LockFileOpening::Failed;
    }
    if (g_look_hook) g_look_hook(path.shown);
    fd = UniqueFd(::openat(path.folder, path.name.c_str(), kLockOpenFlags));
    if (!fd.valid()) {
        // Since the look, the file was removed (ENOENT) or replaced by a link (ELOOP).
        if (errno == ENOENT || errno == ELOOP) return LockFileOpening::Changed;
        reason = "the lock file " + path.shown + " cannot be opened: " + errno_text(errno);
        return LockFileOpening::Failed;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !same_file(opened, st)) {
        fd.reset();  // replaced between the look and the open
        return LockFileOpening::Changed;
    }
    return LockFileOpening::Opened;
}

LockFileOpening open_lock_file_retrying(const LockPath& path, UniqueFd& fd, std::string& reason) {
    // Changed leaves `reason` untouched; after the last attempt it is set here.
    for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
        const LockFileOpening opening = open_lock_file(path, fd, reason);
        if (opening != LockFileOpening::Changed) return opening;
    }
    reason = "the lock file " + path.shown + " changed on every attempt";
    return LockFileOpening::Failed;
}

std::vector<FileHolder> lock_holders(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return {};
    // Every process with a descriptor on the same device and inode counts, whether or not it took
    // the lock.
    return processes_holding([&opened](const struct stat& st) { return same_file(st, opened.st_dev, opened.st_ino); });
}

std::vector<std::uint32_t> flock_owner_pids(const std::string& table, unsigned device_major, unsigned device_minor,
                                            std::uint64_t inode) {
    std::vector<std::uint32_t> pids;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        std::uint32_t pid = 0;
        std::string file;
        // A waiter's line puts "->" where the kind is, so it fails the FLOCK test and is skipped,
        // like every non-FLOCK lock.
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
        // The file: major and minor in hex, the inode in decimal ("08:01:5678").
        const std::size_t first = file.find(':');
        const std::size_t second = first == std::string::npos ? first : file.find(':', first + 1);
        if (second == std::string::npos) continue;
        // For example, "08:01:5678" gives major 8, minor 1 and inode 5678. A field that does not
        // parse yields no value, which never compares equal.
        if (whole_number(file.substr(0, first), kHex) == device_major &&
            whole_number(file.substr(first + 1, second - first - 1), kHex) == device_minor &&
            whole_number(file.substr(second + 1), kDecimal) == inode) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::vector<FileHolder> lock_owners(int fd) {
    std::vector<FileHolder> holders = lock_holders(fd);
    struct stat opened {};
    std::string table;
    int error = 0;
    if (::fstat(fd, &opened) != 0 ||
        read_file_bounded(kLockTable, table, error, kMaxLockTableBytes, LastLink::Followed) != BoundedRead::Ok) {
        // When the file cannot be examined or the table cannot be read, every process that has the
        // file open is returned unfiltered.
        return holders;
    }
    const std::vector<std::uint32_t> owners = flock_owner_pids(table, major(opened.st_dev), minor(opened.st_dev),
                                                               static_cast<std::uint64_t>(opened.st_ino));
    std::vector<FileHolder> took_it;
    std::copy_if(holders.begin(), holders.end(), std::back_inserter(took_it), [&owners](const FileHolder& holder) {
        return std::find(owners.begin(), owners.end(), holder.pid) != owners.end();
    });
    // The process that took it has handed it on and is gone: one of those that share it holds it.
    return took_it.empty() ? holders : took_it;
}

ConsoleText holders_or_unseen(const std::vector<FileHolder>& holders) {
    return holders.empty() ? ConsoleText(OwnText("processes that cannot be seen from here")) : holders_text(holders);
}

std::string lock_text(int fd) {
    // One byte over kLockTextMaxBytes, so a longer file reads as more than 16 bytes rather than
    // being cut to a clean length.
    char text[kLockTextMaxBytes + 1];
    ssize_t got = 0;
    do {
        got = ::pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
    // A read error or an empty file gives "".
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

ConsoleText owner_text(const std::string& text) {
    const std::optional<std::uint32_t> pid = parse_process_id(text);
    // Text that is no process id is shown as it stands, inside the "unknown" line.
    return pid ? console_format("{}", *pid) : console_format("unknown (the file holds \"{}\")", PackageText(text));
}

}  // namespace vk
