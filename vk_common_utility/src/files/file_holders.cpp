/*
 * Finds which other processes have a matching file open by scanning each /proc/<pid>/fd entry. It
 * reports each holder's pid and a command line read from /proc. pids are taken in ascending order,
 * and the list stops at kMaxReportedHolders. Every unreadable process is skipped rather than
 * reported as an error.
 */
#include "vk_common_utility/files/file_holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/text/package_text.h"

namespace vk {
namespace {

// /proc/<pid>/cmdline and comm are small; more is no file of the kernel's.
constexpr std::uint64_t kMaxProcessFileBytes = 64 * 1024;

std::string process_file(std::uint32_t pid, const char* name) {
    std::string text;
    int error = 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    // Any failure, whatever its cause, gives an empty text, which the caller treats as no command.
    if (read_file_bounded(path, text, error, kMaxProcessFileBytes) != BoundedRead::Ok) text.clear();
    return text;
}

void read_command(FileHolder& holder) {
    std::string command = process_file(holder.pid, "cmdline");
    while (!command.empty() && command.back() == '\0') command.pop_back();
    std::replace(command.begin(), command.end(), '\0', ' ');
    // When cmdline is empty, the shorter comm name is used instead, without its trailing newline.
    if (command.empty()) {
        command = process_file(holder.pid, "comm");
        while (!command.empty() && command.back() == '\n') command.pop_back();
    }
    if (command.size() > kMaxHolderCommandBytes) command.resize(kMaxHolderCommandBytes);
    holder.command = command;
}

bool holds(int proc, const std::string& pid, const std::function<bool(const struct stat&)>& is_it) {
    const UniqueFd process = open_folder_at(proc, pid);
    if (!process.valid()) return false;
    const UniqueFd descriptors = open_folder_at(process.get(), "fd");
    std::vector<std::string> names;
    if (!descriptors.valid() || list_folder(descriptors.get(), names) != 0) return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        struct stat st {};
        // Flag 0 follows the fd link, so the status is that of the open file itself, not of the
        // link.
        return ::fstatat(descriptors.get(), name.c_str(), &st, 0) == 0 && is_it(st);
    });
}

}  // namespace


std::vector<FileHolder> processes_holding(const std::function<bool(const struct stat&)>& is_it) {
    std::vector<FileHolder> holders;
    const UniqueFd proc = open_folder_path("/proc");
    std::vector<std::string> names;
    if (!proc.valid() || list_folder(proc.get(), names) != 0) return holders;
    std::vector<std::uint32_t> pids;
    for (const std::string& name : names) {
        const std::optional<std::uint32_t> pid = parse_process_id(name);
        // This process is left out, so its own descriptors never count as a holder.
        if (pid && *pid != static_cast<std::uint32_t>(::getpid())) pids.push_back(*pid);
    }
    // The pids are sorted numerically, so the order of the report, and which holders survive the
    // cap, do not depend on the order of /proc's listing.
    std::sort(pids.begin(), pids.end());
    for (const std::uint32_t pid : pids) {
        if (holders.size() == kMaxReportedHolders) break;
        // A process that exited, or whose fd folder cannot be read, counts as not holding.
        if (!holds(proc.get(), std::to_string(pid), is_it)) continue;
        FileHolder holder;
        holder.pid = pid;
        read_command(holder);
        holders.push_back(holder);
    }
    return holders;
}

ConsoleText holders_text(const std::vector<FileHolder>& holders) {
    ConsoleText text;
    for (const FileHolder& holder : holders) {
        // This joins the entries with ", ", for example "process 12 (ls -l), process 40 (sh)"; no
        // holders give empty text.
        if (!text.empty()) text += ", ";
        text += console_format("process {} ({})", holder.pid, PackageText(holder.command));
    }
    return text;
}

}  // namespace vk
