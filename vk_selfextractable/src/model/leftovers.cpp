#include "model/leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utility/utility.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/root_file.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kMarkerTextPrefix[] = "Extraction folder of an update package run, process ";
// A file longer than this is no marker of ours.
constexpr std::size_t kMarkerMaxBytes = 128;
constexpr mode_t kMarkerFileMode = 0600;
constexpr std::size_t kUuidTextLength = 36;
// The version digit, and the variant digit (RFC 9562: "8", "9", "a" or "b"), of the name.
constexpr std::size_t kUuidVersionAt = 14;
constexpr std::size_t kUuidVariantAt = 19;

// The marker of this run's extraction folder, locked for as long as a process of the run lives.
UniqueFd g_own_marker;

// The names in the folder behind `folder` (as many as could be read); the descriptor stays usable.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    (void)list_folder(folder, names);
    return names;
}

// The marker of a dead run's folder: the process it names, the marker's descriptor that holds
// the run's lock while the folder is removed, and the folder that was checked, held.
struct DeadRunMarker {
    std::uint32_t pid = 0;
    UniqueFd lock;
    UniqueFd folder;
};

// The marker of folder `name` below `base` when folder and marker are what a run makes (a
// folder of root's, not a link, holding a file that root alone could have put there with the
// marker's text) and no process of that run is left. Nothing otherwise; a live run's folder is
// logged.
std::optional<DeadRunMarker> dead_run_marker(int base, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || !owned_by_root(st)) {
        return std::nullopt;
    }
    UniqueFd folder = open_folder_at(base, name);
    if (!folder.valid()) return std::nullopt;
    UniqueFd marker(::openat(folder.get(), kExtractionMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!marker.valid() || ::fstat(marker.get(), &st) != 0) return std::nullopt;
    if (not_root_only_reason(st) != nullptr || static_cast<std::uint64_t>(st.st_size) > kMarkerMaxBytes) {
        return std::nullopt;
    }
    char text[kMarkerMaxBytes];
    ssize_t got = 0;
    do {
        got = ::read(marker.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    const std::optional<std::uint32_t> pid =
        extraction_marker_pid(std::string_view(text, static_cast<std::size_t>(got)));
    if (!pid) return std::nullopt;
    switch (take_run_lock(marker.get())) {
        case RunLock::Taken: return DeadRunMarker{*pid, std::move(marker), std::move(folder)};
        case RunLock::Held:
            VK_LOG(DebugLog, "remove_leftovers() - {} belongs to the run of process {}, which is alive: kept", PackageText(path),
                   *pid);
            break;
        case RunLock::Failed:
            VK_LOG(DebugLog, "remove_leftovers() - {}: its marker cannot be locked: {}: kept", PackageText(path), SystemError{errno});
            break;
    }
    return std::nullopt;
}

// Searches the base folder that the run holds, reached and checked as every base folder is: in
// one that is not there, or where users other than root may rename entries, nothing is searched.
void remove_leftover_folders(const TemporaryBase& held) {
    if (!held.folder.valid()) {
        if (held.error != ENOENT) VK_LOG(DebugLog, "remove_leftovers() - {}: not searched", PackageText(held.reason));
        return;
    }
    const int base = held.folder.get();
    const std::string& base_path = held.path;
    for (const std::string& name : entry_names(base)) {
        if (!is_extraction_folder_name(name)) continue;
        const std::string path = join_folder_and_name(base_path, name);
        const std::optional<DeadRunMarker> marker = dead_run_marker(base, name, path);
        if (!marker) continue;
        // The folder that was checked is emptied through its descriptor, and its name in the
        // base removed only while that name still leads to it.
        const TreeRemoval removal = remove_held_folder_tree(base, name, marker->folder.get(), path);
        if (removal.removed()) {
            VK_LOG(SupportLogMarked, "Removed the extraction folder {} that the run of process {} left", PackageText(path),
                   marker->pid);
        } else {
            VK_LOG(SupportLogMarked, "Failed to remove the extraction folder {} that the run of process {} left: {}",
                   PackageText(path), marker->pid, PackageText(removal_failure_text(removal)));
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
    return parse_process_id(text.substr(prefix.size(), text.size() - prefix.size() - 1));
}

bool is_extraction_folder_name(std::string_view name) {
    if (name.size() != kUuidTextLength || name[kUuidVersionAt] != '4') return false;
    const char variant = name[kUuidVariantAt];
    if (variant != '8' && variant != '9' && variant != 'a' && variant != 'b') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hyphen_place ? c != '-' : !hex) return false;
    }
    return true;
}

bool write_extraction_marker(int folder, const std::string& folder_text) {
    const std::string path = join_folder_and_name(folder_text, kExtractionMarkerName);
    UniqueFd fd(
        ::openat(folder, kExtractionMarkerName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkerFileMode));
    // Locked before its text is there: a marker without its lock never names a live run.
    const bool written = fd.valid() && take_run_lock(fd.get()) == RunLock::Taken &&
                         write_all(fd.get(), extraction_marker_text(static_cast<std::uint32_t>(::getpid())));
    if (!written) {
        VK_LOG(DebugLog, "write_extraction_marker() - Failed to write {}: {}", PackageText(path), SystemError{errno});
        return false;
    }
    if (g_own_marker.valid()) stop_handing_to_run_programs(g_own_marker.get());
    if (!hand_to_run_programs(fd.get())) {
        VK_LOG(DebugLog, "write_extraction_marker() - {} cannot be handed to the package's programs", PackageText(path));
    }
    g_own_marker = std::move(fd);
    return true;
}

void remove_leftovers_of_earlier_runs(const std::vector<const TemporaryBase*>& base_folders) {
    VK_LOG(DebugLog, "remove_leftovers() - Begin");
    for (const TemporaryBase* base : base_folders) remove_leftover_folders(*base);
    remove_debug_logs_of_ended_runs();
    VK_LOG(DebugLog, "remove_leftovers() - End");
}

}  // namespace vk
