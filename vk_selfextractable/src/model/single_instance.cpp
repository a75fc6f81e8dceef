#include "model/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "vk_common_utility/created_file.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

const std::string kLockPath(kLockFilePath);

// The socket holds the name for the whole process; it is released when the process ends.
UniqueFd g_instance_socket;

// Written by root alone whatever the caller's umask: the process id in it decides which run's
// leftovers a later run removes.
UniqueFd create_lock_file() { return open_creating(kLockPath, O_WRONLY | O_EXCL | O_CLOEXEC, kLogFileMode); }

void write_own_pid(UniqueFd fd) {
    std::string pid = std::to_string(::getpid());
    if (write_all(fd.get(), pid)) {
        VK_LOG(DebugLog, ".lock is updated with PID: {}", pid);
    } else {
        VK_LOG(DebugLog, "Error : {}", errno_text(errno != 0 ? errno : EIO));
    }
}

// An unsigned 32-bit decimal with an optional "+"; anything else reads as 0.
std::uint32_t parse_pid(std::string text) {
    const char* blanks = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return 0;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> read_lock_file() {
    std::string text;
    if (!read_document(kLockPath, text) || !is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool bind_instance_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (kInstanceSocketName.size() + 1 >= sizeof(address.sun_path)) {
        return false;
    }
    // Abstract namespace: a leading zero byte, then the name without a terminator.
    std::memcpy(address.sun_path + 1, kInstanceSocketName.data(), kInstanceSocketName.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kInstanceSocketName.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return false;
    }
    g_instance_socket = std::move(fd);
    return true;
}

}  // namespace

InstanceLock take_instance_lock(std::uint32_t& stale_pid) {
    stale_pid = 0;
    UniqueFd fd = create_lock_file();
    if (!fd.valid()) {
        struct stat st {};
        if (::lstat(kLockPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            VK_LOG(DebugLog, "Symlink attack detected on lock file, failing safe");
            return InstanceLock::Refused;
        }
        std::optional<std::string> content = read_lock_file();
        if (!content) return InstanceLock::Refused;
        std::uint32_t pid = parse_pid(*content);
        struct stat proc {};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) == 0) {
            VK_LOG(DebugLog, "QBX already running with PID: {}", pid);
            return InstanceLock::Refused;
        }
        VK_LOG(DebugLog, "Stale lock file detected, removing and retrying");
        stale_pid = pid;
        if (::unlink(kLockPath.c_str()) != 0) return InstanceLock::Refused;
        fd = create_lock_file();
        if (!fd.valid()) {
            VK_LOG(DebugLog, "Lock file recreated by another process after stale removal, failing safe");
            return InstanceLock::Refused;
        }
    }
    write_own_pid(std::move(fd));
    return bind_instance_socket() ? InstanceLock::Taken : InstanceLock::Refused;
}

}  // namespace vk
