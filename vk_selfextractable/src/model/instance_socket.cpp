#include "model/instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/file_holders.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The kernel's table of the network namespace's Unix sockets; a table larger than this is not
// searched (the holder then counts as unseen).
constexpr char kUnixSocketTable[] = "/proc/net/unix";
constexpr std::uint64_t kMaxUnixSocketTableBytes = 64ULL * 1024 * 1024;
// Fields of a table line in front of the name: Num RefCount Protocol Flags Type St Inode.
constexpr int kFieldsBeforeInode = 6;

// 0 on success, else the errno of the failure.
int bind_name(UniqueFd& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (kInstanceSocketName.size() + 1 >= sizeof(address.sun_path)) return ENAMETOOLONG;
    // Abstract namespace: a leading zero byte, then the name without a terminator.
    std::memcpy(address.sun_path + 1, kInstanceSocketName.data(), kInstanceSocketName.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kInstanceSocketName.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return errno;
    socket = std::move(fd);
    return 0;
}

// The inodes of the sockets bound to the name, as the table shows them ("@" for the zero byte).
std::vector<ino_t> bound_socket_inodes() {
    std::vector<ino_t> inodes;
    std::string table;
    int error = 0;
    if (read_file_bounded(kUnixSocketTable, table, error, kMaxUnixSocketTableBytes, LastLink::Followed) !=
        BoundedRead::Ok) {
        VK_LOG(DebugLog, "Cannot read {}: {}", kUnixSocketTable, errno_text(error));
        return inodes;
    }
    const std::string name = "@" + std::string(kInstanceSocketName);
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < kFieldsBeforeInode && fields >> field; ++i) {}
        unsigned long long inode = 0;
        std::string path;
        if (fields >> inode >> path && path == name) inodes.push_back(static_cast<ino_t>(inode));
    }
    return inodes;
}

}  // namespace

InstanceSocket claim_instance_socket(UniqueFd& socket, ConsoleText& root_holders) {
    root_holders.clear();
    const int error = bind_name(socket);
    if (error == 0) return InstanceSocket::Bound;
    if (error != EADDRINUSE) {
        VK_LOG(DebugLog, "The instance socket cannot be bound: {}", errno_text(error));
        return InstanceSocket::Refused;
    }
    const std::vector<ino_t> inodes = bound_socket_inodes();
    const std::vector<FileHolder> holders = processes_holding([&inodes](const struct stat& st) {
        return S_ISSOCK(st.st_mode) && std::find(inodes.begin(), inodes.end(), st.st_ino) != inodes.end();
    });
    if (holders.empty()) {
        VK_LOG(DebugLog, "QBX already running: the instance socket's name is held by a process that cannot be seen");
        return InstanceSocket::Refused;
    }
    std::vector<FileHolder> root;
    std::copy_if(holders.begin(), holders.end(), std::back_inserter(root),
                 [](const FileHolder& holder) { return holder.root; });
    if (!root.empty()) {
        root_holders = holders_text(root);
        VK_LOG(DebugLog, "QBX already running: the instance socket's name is held by {}", root_holders);
        return InstanceSocket::Refused;
    }
    for (const FileHolder& holder : holders) {
        VK_LOG(SupportLogMarked,
               "The instance socket's name is held by process {} of user {} ({}), which is not root: not refused",
               holder.pid, holder.uid, PackageText(holder.command));
    }
    return InstanceSocket::HeldByUsers;
}

}  // namespace vk
