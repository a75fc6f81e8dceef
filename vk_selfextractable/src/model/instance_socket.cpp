#include "model/instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "model/extract.h"
#include "vk_common_utility/files/file_holders.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/process/unix_sockets.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// A run's own name: the instance name, this separator and the process id.
constexpr char kRunNameSeparator = '/';
// Where the name of the process id is taken (by a run of another pid namespace with the same
// process id, or by a user who bound it before the run started), a name with a random part
// follows it, one that nobody can take in advance; this many names at most.
constexpr int kRunNameAttempts = 16;
// Sockets of one kind that hold names of the instance's, logged one by one up to this.
constexpr std::size_t kMaxLoggedSockets = 16;
constexpr uid_t kRootUser = 0;

// Held until the process ends, never handed on.
UniqueFd g_run_socket;

std::string abstract_name(std::string_view name) { return std::string(1, '\0') + std::string(name); }

// 0 on success (the socket in `socket`), else the errno of the failure.
int bind_abstract(std::string_view name, UniqueFd& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 >= sizeof(address.sun_path)) return ENAMETOOLONG;
    // Abstract namespace: a leading zero byte, then the name without a terminator.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return errno;
    socket = std::move(fd);
    return 0;
}

UniqueFd bind_run_name() {
    const std::string base = std::string(kInstanceSocketName) + kRunNameSeparator + std::to_string(::getpid());
    for (int attempt = 0; attempt < kRunNameAttempts; ++attempt) {
        const std::string name = attempt == 0 ? base : base + "." + random_uuid_v4();
        UniqueFd socket;
        const int error = bind_abstract(name, socket);
        if (error == 0) return socket;
        if (error != EADDRINUSE) {
            VK_LOG(DebugLog, "The run's socket name {} cannot be bound: {}", PackageText(name), SystemError{error});
            return UniqueFd();
        }
    }
    VK_LOG(DebugLog, "Every socket name of this run's process id is held, failing safe");
    return UniqueFd();
}

std::uint64_t inode_of(const UniqueFd& fd) {
    struct stat st {};
    return fd.valid() && ::fstat(fd.get(), &st) == 0 ? st.st_ino : 0;
}

bool of_the_instance(const std::string& name) {
    const std::string instance = abstract_name(kInstanceSocketName);
    return name.compare(0, instance.size(), instance) == 0 &&
           (name.size() == instance.size() || name[instance.size()] == kRunNameSeparator);
}

// "the instance socket's name", or the run name that `name` is.
ConsoleText name_text(const std::string& name) {
    if (name == abstract_name(kInstanceSocketName)) return OwnText("the instance socket's name");
    return console_format("the run name \"{}\"", PackageText(name.substr(1)));
}

// The processes holding one of `sockets`; `owners` gets the owner of each socket that one of
// them shows (the socket's inode belongs to the user that created it).
std::vector<FileHolder> holders_of(const std::vector<const BoundUnixSocket*>& sockets,
                                   std::map<std::uint64_t, uid_t>& owners) {
    if (sockets.empty()) return {};
    std::set<std::uint64_t> inodes;
    for (const BoundUnixSocket* socket : sockets) inodes.insert(socket->inode);
    return processes_holding([&inodes, &owners](const struct stat& st) {
        const bool held = S_ISSOCK(st.st_mode) && inodes.count(st.st_ino) != 0;
        if (held) owners.emplace(st.st_ino, st.st_uid);
        return held;
    });
}

ConsoleText holders_or_unseen(const std::vector<FileHolder>& holders) {
    return holders.empty() ? ConsoleText(OwnText("no process that can be seen from here")) : holders_text(holders);
}

// The sockets other than this run's that hold names of the instance's, by owner.
struct Claimants {
    std::vector<const BoundUnixSocket*> root;
    std::vector<const BoundUnixSocket*> untold;
    std::vector<std::pair<const BoundUnixSocket*, uid_t>> users;
    bool instance_name_listed = false;
};

Claimants sort_claimants(const std::vector<BoundUnixSocket>& others) {
    Claimants claimants;
    std::vector<const BoundUnixSocket*> untold;
    for (const BoundUnixSocket& socket : others) {
        if (!of_the_instance(socket.name)) continue;
        claimants.instance_name_listed |= socket.name == abstract_name(kInstanceSocketName);
        if (!socket.owner) {
            untold.push_back(&socket);
        } else if (*socket.owner == kRootUser) {
            claimants.root.push_back(&socket);
        } else {
            claimants.users.emplace_back(&socket, *socket.owner);
        }
    }
    // The kernel does not tell: a holder's descriptor may.
    std::map<std::uint64_t, uid_t> owners;
    (void)holders_of(untold, owners);
    for (const BoundUnixSocket* socket : untold) {
        const auto owner = owners.find(socket->inode);
        if (owner == owners.end()) {
            claimants.untold.push_back(socket);
        } else if (owner->second == kRootUser) {
            claimants.root.push_back(socket);
        } else {
            claimants.users.emplace_back(socket, owner->second);
        }
    }
    return claimants;
}

// Whether the socket at `index` of `count` of one kind is logged; at the first that is not,
// logs how many are left.
bool logged_one_by_one(std::size_t index, std::size_t count) {
    if (index < kMaxLoggedSockets) return true;
    if (index == kMaxLoggedSockets) {
        VK_LOG(SupportLogMarked, "... and {} more sockets of the same kind hold names of the instance's",
               count - kMaxLoggedSockets);
    }
    return false;
}

void log_users(const Claimants& claimants) {
    for (std::size_t i = 0; i < claimants.users.size() && logged_one_by_one(i, claimants.users.size()); ++i) {
        VK_LOG(SupportLogMarked, "A socket of {}, who is not root, holds {}: not refused",
               PackageText(owner_text(claimants.users[i].second)), name_text(claimants.users[i].first->name));
    }
}

// Refuses when a socket of root's, or one whose owner cannot be told, holds a name; logged.
bool refused_by(const Claimants& claimants, ConsoleText& root_holders) {
    std::map<std::uint64_t, uid_t> owners;
    const std::vector<FileHolder> root = holders_of(claimants.root, owners);
    for (std::size_t i = 0; i < claimants.root.size() && logged_one_by_one(i, claimants.root.size()); ++i) {
        VK_LOG(DebugLog, "QBX already running: {} is held by {}", name_text(claimants.root[i]->name),
               holders_or_unseen(root));
    }
    const std::vector<FileHolder> untold = holders_of(claimants.untold, owners);
    for (std::size_t i = 0; i < claimants.untold.size() && logged_one_by_one(i, claimants.untold.size()); ++i) {
        VK_LOG(SupportLogMarked,
               "QBX already running: {} is held by a socket whose owner the system does not tell, held by {}",
               name_text(claimants.untold[i]->name), holders_or_unseen(untold));
    }
    std::vector<FileHolder> all = root;
    all.insert(all.end(), untold.begin(), untold.end());
    root_holders = holders_text(all);
    return !claimants.root.empty() || !claimants.untold.empty();
}

}  // namespace

InstanceSocket judge_instance_names(const std::optional<std::vector<BoundUnixSocket>>& others,
                                    bool instance_name_bound, ConsoleText& root_holders) {
    root_holders.clear();
    if (!others) {
        // Only whether another socket holds the instance name can be told: whoever its owner is.
        if (instance_name_bound) return InstanceSocket::Bound;
        VK_LOG(DebugLog, "QBX already running: the instance socket's name is held, by a socket that cannot be told");
        return InstanceSocket::Refused;
    }
    const Claimants claimants = sort_claimants(*others);
    log_users(claimants);
    if (refused_by(claimants, root_holders)) return InstanceSocket::Refused;
    if (!instance_name_bound && !claimants.instance_name_listed) {
        VK_LOG(DebugLog,
               "QBX already running: the instance socket's name is held by a socket that the system does not list");
        return InstanceSocket::Refused;
    }
    return instance_name_bound ? InstanceSocket::Bound : InstanceSocket::HeldByUsers;
}

InstanceSocket claim_instance_socket(UniqueFd& socket, ConsoleText& root_holders) {
    root_holders.clear();
    UniqueFd run = bind_run_name();
    if (!run.valid()) return InstanceSocket::Refused;
    const int error = bind_abstract(kInstanceSocketName, socket);
    if (error != 0 && error != EADDRINUSE) {
        VK_LOG(DebugLog, "The instance socket cannot be bound: {}", SystemError{error});
        return InstanceSocket::Refused;
    }
    std::optional<std::vector<BoundUnixSocket>> others;
    std::vector<BoundUnixSocket> sockets;
    if (const int listing = bound_unix_sockets(abstract_name(kInstanceSocketName), sockets); listing != 0) {
        VK_LOG(SupportLogMarked,
               "The system does not list its Unix sockets here ({}): only the instance name is judged",
               SystemError{listing});
    } else {
        const std::uint64_t own[] = {inode_of(run), inode_of(socket)};
        sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                     [&own](const BoundUnixSocket& bound) {
                                         return std::find(std::begin(own), std::end(own), bound.inode) !=
                                                std::end(own);
                                     }),
                      sockets.end());
        others = std::move(sockets);
    }
    const InstanceSocket verdict = judge_instance_names(others, error == 0, root_holders);
    if (verdict == InstanceSocket::Refused) {
        socket.reset();
    } else {
        g_run_socket = std::move(run);
    }
    return verdict;
}

}  // namespace vk
