#include "model/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utility/utility.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kMarkerTextPrefix[] = "Extraction folder of an update package run, process ";
// A file longer than this is no marker of ours.
constexpr std::size_t kMarkerMaxBytes = 128;
constexpr char kDebugLogSuffix[] = "_debug_log.txt";
constexpr std::size_t kUuidTextLength = 36;
// Process ids have at most this many decimal digits (the kernel's limit is 4194304).
constexpr std::size_t kPidMaxDigits = 7;
constexpr std::size_t kPidTextMaxDigits = 10;

bool process_alive(std::uint32_t pid) {
    if (pid == static_cast<std::uint32_t>(::getpid())) return true;
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// The names in the folder behind `folder` (as many as could be read); the descriptor stays usable.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    (void)list_folder(folder, names);
    return names;
}

// The process that the marker of folder `name` below `base` names, when folder and marker are
// what a run makes: a folder of root's, not a link, holding a regular file of root's with one
// link and the marker's text.
std::optional<std::uint32_t> marked_folder_pid(int base, const std::string& name) {
    struct stat st {};
    if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return std::nullopt;
    }
    UniqueFd folder = open_folder_at(base, name);
    if (!folder.valid()) return std::nullopt;
    UniqueFd marker(::openat(folder.get(), kExtractionMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!marker.valid() || ::fstat(marker.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) > kMarkerMaxBytes) {
        return std::nullopt;
    }
    char text[kMarkerMaxBytes];
    ssize_t got = 0;
    do {
        got = ::read(marker.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    return extraction_marker_pid(std::string_view(text, static_cast<std::size_t>(got)));
}

void remove_leftover_folders(const std::string& base_path) {
    UniqueFd base = open_folder_path(base_path);
    if (!base.valid()) return;  // a base that is not there holds nothing
    struct stat st {};
    // In a folder where anyone may rename entries, a path checked now may lead elsewhere later.
    if (::fstat(base.get(), &st) != 0 || ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)) {
        VK_LOG(DebugLog, "remove_leftovers() - {} is writable by anyone without the sticky bit: not searched",
               base_path);
        return;
    }
    for (const std::string& name : entry_names(base.get())) {
        if (!is_extraction_folder_name(name)) continue;
        const std::optional<std::uint32_t> pid = marked_folder_pid(base.get(), name);
        if (!pid) continue;
        const std::string path = join_folder_and_name(base_path, name);
        if (process_alive(*pid)) {
            VK_LOG(DebugLog, "remove_leftovers() - {} belongs to process {}, which is alive: kept", path, *pid);
            continue;
        }
        const TreeRemoval removal = remove_folder_tree(path);
        if (removal.removed()) {
            VK_LOG(SupportLogMarked, "Removed the extraction folder {} that the run of process {} left", path, *pid);
        } else {
            VK_LOG(SupportLogMarked, "Failed to remove the extraction folder {} that the run of process {} left: {}",
                   path, *pid, removal_failure_text(removal));
        }
    }
}

void remove_leftover_debug_log(const std::string& support_dir, std::uint32_t pid) {
    if (support_dir.empty() || pid == 0 || process_alive(pid)) return;
    UniqueFd folder = open_folder_at(AT_FDCWD, support_dir);
    if (!folder.valid()) return;
    const std::string own_log = get_debug_log_path();
    for (const std::string& name : entry_names(folder.get())) {
        if (!is_debug_log_of(name, pid, process_alive)) continue;
        const std::string path = join_folder_and_name(support_dir, name);
        struct stat st {};
        if (path == own_log || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != 0) {
            continue;
        }
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
            VK_LOG(SupportLogMarked, "Removed the debug log {} ({} bytes) that the run of process {} left", path,
                   st.st_size, pid);
        } else {
            VK_LOG(SupportLogMarked, "Failed to remove the debug log {} that the run of process {} left: {}", path, pid,
                   errno_text(errno));
        }
    }
}

}  // namespace

std::string extraction_marker_text(std::uint32_t pid) {
    return std::string(kMarkerTextPrefix) + std::to_string(pid) + "\n";
}

std::optional<std::uint32_t> extraction_marker_pid(std::string_view text) {
    const std::string_view prefix(kMarkerTextPrefix);
    if (text.substr(0, prefix.size()) != prefix || text.empty() || text.back() != '\n') return std::nullopt;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    if (digits.empty() || digits.size() > kPidTextMaxDigits || digits[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool is_extraction_folder_name(std::string_view name) {
    if (name.size() != kUuidTextLength || name[14] != '4') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen_place ? c != '-' : !hex) return false;
    }
    return true;
}

bool is_debug_log_of(std::string_view name, std::uint32_t pid, const std::function<bool(std::uint32_t)>& alive) {
    std::string number = std::to_string(pid);
    const std::string tail = number + kDebugLogSuffix;
    if (name.size() <= tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
    for (std::size_t i = name.size() - tail.size(); i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9';) {
        number.insert(number.begin(), name[--i]);
        if (number.size() > kPidMaxDigits) break;
        if (number[0] != '0' && alive(static_cast<std::uint32_t>(std::stoul(number)))) return false;
    }
    return true;
}

bool write_extraction_marker(const std::string& folder) {
    const std::string path = join_folder_and_name(folder, kExtractionMarkerName);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = fd.valid() &&
                         write_all(fd.get(), extraction_marker_text(static_cast<std::uint32_t>(::getpid()))) &&
                         fd.close_checked();
    if (!written) VK_LOG(DebugLog, "write_extraction_marker() - Failed to write {}: {}", path, errno_text(errno));
    return written;
}

void remove_leftovers_of_earlier_runs(const std::vector<std::string>& base_folders, const std::string& support_dir,
                                      std::uint32_t stale_pid) {
    VK_LOG(DebugLog, "remove_leftovers() - Begin");
    for (const std::string& base : base_folders) remove_leftover_folders(base);
    remove_leftover_debug_log(support_dir, stale_pid);
    VK_LOG(DebugLog, "remove_leftovers() - End");
}

}  // namespace vk
