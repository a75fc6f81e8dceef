// Who holds a file open: a program that received the descriptor across its exec is found with
// its command whatever its user, a file that nobody else holds has no holder, and the
// caller never counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vk_common_utility/files/file_holders.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

constexpr uid_t kNobody = 65534;

// `sleep 30` run as `uid`, keeping the descriptor open across its exec; gone with the object.
class HoldingProgram {
public:
    HoldingProgram(int fd, uid_t uid) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(fd, F_SETFD, 0);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
            // The pipe closes at the exec: the program has its command line then.
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        ::close(ready[1]);
        char byte = 0;
        while (::read(ready[0], &byte, 1) < 0) {}
        ::close(ready[0]);
    }
    ~HoldingProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    HoldingProgram(const HoldingProgram&) = delete;
    HoldingProgram& operator=(const HoldingProgram&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(FileHolders, TheProgramThatHoldsAFileIsFoundWithItsCommand) {
    ASSERT_EQ(::geteuid(), 0u) << "the holder changes its user";
    char path[] = "/tmp/vk-holders-XXXXXX";
    const UniqueFd file(::mkstemp(path));
    ASSERT_TRUE(file.valid());
    ::unlink(path);
    struct stat st {};
    ASSERT_EQ(::fstat(file.get(), &st), 0);
    const auto is_file = [&st](const struct stat& other) { return same_file(other, st.st_dev, st.st_ino); };

    EXPECT_TRUE(processes_holding(is_file).empty()) << "the caller itself is no holder";
    for (const uid_t uid : {uid_t{0}, kNobody}) {
        const HoldingProgram program(file.get(), uid);
        ASSERT_GT(program.pid(), 0);
        const std::vector<FileHolder> holders = processes_holding(is_file);
        ASSERT_EQ(holders.size(), 1u) << uid;
        EXPECT_EQ(holders[0].pid, static_cast<std::uint32_t>(program.pid()));
        EXPECT_EQ(holders[0].command, "sleep 30");
        EXPECT_EQ(holders_text(holders).text(), "process " + std::to_string(program.pid()) + " (sleep 30)");
    }
    EXPECT_TRUE(processes_holding(is_file).empty());
}

}  // namespace
}  // namespace vk
