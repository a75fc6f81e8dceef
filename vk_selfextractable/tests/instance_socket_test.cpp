// The names of the instance judged by the user that created the sockets bound to them: as the
// kernel tells it, else (kernels before 5.3) as a holder's descriptor shows the socket, else the
// run is refused. Sockets here are held by real programs of root's and of another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "model/instance_socket.h"

namespace vk {
namespace {

constexpr uid_t kNobody = 65534;
// No socket has this inode.
constexpr std::uint64_t kUnheldInode = 1;

// `sleep 30` run as `uid`, holding a socket that it created; gone with the object.
class SocketHolder {
public:
    explicit SocketHolder(uid_t uid) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) ::_exit(1);
            const std::uint64_t inode = st.st_ino;
            if (::write(report[1], &inode, sizeof inode) != sizeof inode) ::_exit(1);
            // The pipe closes at the exec: the program has its command line then.
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        ::close(report[1]);
        if (::read(report[0], &inode_, sizeof inode_) != sizeof inode_) inode_ = 0;
        char byte = 0;
        while (::read(report[0], &byte, 1) > 0) {}
        ::close(report[0]);
    }
    ~SocketHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    std::uint64_t inode() const { return inode_; }
    std::string text() const { return "process " + std::to_string(pid_) + " (sleep 30)"; }

private:
    pid_t pid_ = -1;
    std::uint64_t inode_ = 0;
};

const std::string kInstance = std::string(1, '\0') + std::string(kInstanceSocketName);
const std::string kRunName = kInstance + "/4242";

TEST(InstanceNames, AreJudgedByTheSocketsCreatorAsTheKernelOrAHolderTellsIt) {
    ASSERT_EQ(::geteuid(), 0u) << "a socket is made by another user";
    const SocketHolder root(0);
    const SocketHolder user(kNobody);
    ASSERT_NE(root.inode(), 0u);
    ASSERT_NE(user.inode(), 0u);
    struct Case {
        const char* name;
        std::vector<BoundUnixSocket> others;
        bool instance_name_bound;
        InstanceSocket verdict;
        std::string holders;
    };
    const Case cases[] = {
        // Kernels that tell the creator: nothing else counts, whoever holds the socket.
        {"user's socket told", {{root.inode(), kInstance, kNobody}}, false, InstanceSocket::HeldByUsers, ""},
        {"root's socket told, unheld", {{kUnheldInode, kRunName, 0}}, true, InstanceSocket::Refused, ""},
        {"root's socket told", {{root.inode(), kRunName, 0}}, true, InstanceSocket::Refused, root.text()},
        // Kernels that do not: the holder's descriptor shows the socket's owner.
        {"user's socket shown", {{user.inode(), kInstance, std::nullopt}}, false, InstanceSocket::HeldByUsers, ""},
        {"root's socket shown",
         {{user.inode(), kInstance, std::nullopt}, {root.inode(), kRunName, std::nullopt}},
         false,
         InstanceSocket::Refused,
         root.text()},
        // Nothing tells.
        {"nobody holds it", {{kUnheldInode, kInstance, std::nullopt}}, false, InstanceSocket::Refused, ""},
        // Names that are not the instance's, and a name held that is not listed.
        {"other names",
         {{root.inode(), kInstance + "x", 0}, {root.inode(), std::string(kInstanceSocketName), 0}},
         true,
         InstanceSocket::Bound,
         ""},
        {"held but not listed", {}, false, InstanceSocket::Refused, ""},
    };
    for (const Case& c : cases) {
        ConsoleText holders = OwnText("left over");
        EXPECT_EQ(judge_instance_names(c.others, c.instance_name_bound, holders), c.verdict) << c.name;
        EXPECT_EQ(holders.text(), c.holders) << c.name;
    }
}

}  // namespace
}  // namespace vk
