// The start of a program in its own process: search-path rules, start failures, and the state
// the program finds (signal mask and actions, group, folder, output descriptors).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "process_end.h"
#include "program_start.h"
#include "working_folder.h"

namespace vk::cmd_detail {
namespace {

namespace fs = std::filesystem;

TEST(ProgramCandidates, FollowTheSearchPathOnlyForBareNames) {
    struct Case {
        const char* program;
        bool search;
        const char* path;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"tool",
         true,
         "/first::/second",
         {"/first/tool", "tool", "/second/tool", "/usr/sbin/tool", "/usr/bin/tool", "/sbin/tool", "/bin/tool"}},
        {"tool", true, nullptr, {"/bin/tool", "/usr/bin/tool", "/usr/sbin/tool", "/sbin/tool"}},
        {"tool", true, "", {"tool", "/usr/sbin/tool", "/usr/bin/tool", "/sbin/tool", "/bin/tool"}},
        // cron's search path: the sbin folders follow it.
        {"tool", true, "/usr/bin:/bin", {"/usr/bin/tool", "/bin/tool", "/usr/sbin/tool", "/sbin/tool"}},
        {"tool", false, "/first", {"tool"}},
        {"./tool", true, "/first", {"./tool"}},
        {"/opt/x/tool", true, "/first", {"/opt/x/tool"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(program_candidates(c.program, c.search, c.path), c.expected)
            << c.program << " " << (c.path ? c.path : "(none)");
    }
}

class ProgramStartTest : public vk::test::WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        const char* path = ::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        WorkingFolderTest::TearDown();
    }

    void script(const std::string& relative, const std::string& body, mode_t mode = 0755) {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
    }

    // Runs `argv` to its end; the errno of a failed start, else 0 with its standard output.
    int run(const std::vector<std::string>& argv, bool search, std::string& out, const std::string& folder = "") {
        ChildProcess child;
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        if (int rc = child.spawn(argv, env, folder, search); rc != 0) return rc;
        for (int i = 0; i < 500 && !child.reap(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(child.reaped());
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(child.out().get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        return 0;
    }

    std::string saved_path_;
};

TEST_F(ProgramStartTest, SearchSkipsFoldersWhoseCopyCannotRunAndReportsDenialWhenNothingElseIsFound) {
    script("a/tool", "echo from a", 0644);
    script("b/tool", "echo from b");
    script("c/only", "echo never", 0644);
    ::setenv("PATH",
             (folder_ / "missing")
                 .string()
                 .append(":")
                 .append((folder_ / "a").string())
                 .append(":")
                 .append((folder_ / "b").string())
                 .c_str(),
             1);
    std::string out;
    EXPECT_EQ(run({"tool"}, true, out), 0);
    EXPECT_EQ(out, "from b\n");

    ::setenv("PATH", (folder_ / "c").string().c_str(), 1);
    EXPECT_EQ(run({"only"}, true, out), EACCES);
    EXPECT_EQ(run({"nowhere"}, true, out), ENOENT);
    // Without the search a bare name is taken as it is (in the current folder, here the test's).
    EXPECT_EQ(run({"only"}, false, out), ENOENT);
}

TEST_F(ProgramStartTest, ProgramStartsInItsOwnGroupAndFolderWithNoSignalBlockedOrIgnoredByTheFrontEnd) {
    // The masks are read first, by the shell itself: a shell that waits for a child blocks every
    // signal meanwhile, so a child reading the shell's status could see that instead.
    script("show.sh",
           "while IFS= read -r l; do case \"$l\" in SigBlk*) b=$l;; SigIgn*) i=$l;; esac; done < /proc/$$/status; "
           "pwd; ps -o pgid= -p $$ | tr -d ' '; echo $$; echo \"$b\"; echo \"$i\"");
    fs::create_directories(folder_ / "work");
    // The front end ignores SIGPIPE and blocks signals in some threads; neither reaches the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    std::string out;
    const int rc = run({(folder_ / "show.sh").string()}, false, out, (folder_ / "work").string());
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(rc, 0);
    std::istringstream lines(out);
    std::string pwd, group, pid, blocked, ignored;
    std::getline(lines, pwd);
    std::getline(lines, group);
    std::getline(lines, pid);
    std::getline(lines, blocked);
    std::getline(lines, ignored);
    EXPECT_EQ(pwd, (folder_ / "work").string());
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, std::to_string(::getpgrp()));
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    // SIGPIPE is signal 13: bit 12 of the ignored set.
    const unsigned long long ignored_mask = std::stoull(ignored.substr(ignored.find('\t') + 1), nullptr, 16);
    EXPECT_EQ(ignored_mask & (1ULL << (SIGPIPE - 1)), 0ULL) << ignored;
}

// A child of the test that ends with `code` once `release` is closed.
class HeldChild {
public:
    explicit HeldChild(int code) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char byte;
            while (::read(fds[0], &byte, 1) != 0) {}
            ::_exit(code);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    ~HeldChild() {
        release();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    pid_t pid() const { return pid_; }
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
    }
    // The exit code once collected here; -1 when it was not ours to collect any more.
    int collect() {
        int status = 0;
        const pid_t rc = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return rc > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

bool readable_within(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

std::string descriptor_kind(int fd) {
    char target[256] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool old_kernel_run() {
    const char* value = ::getenv("VK_TEST_OLD_KERNEL");
    return value != nullptr && std::string(value) == "1";
}

TEST(ProcessEnd, TellsTheEndOnlyOnceTheProgramHasEndedAndLeavesItsStatusToTheParent) {
    HeldChild child(7);
    ASSERT_GT(child.pid(), 0);
    ProcessEnd end;
    ASSERT_EQ(end.watch(child.pid()), 0);
    // Where the kernel has no process descriptors (and only there) a waiting thread stands in.
    if (old_kernel_run()) {
        EXPECT_EQ(end.pidfd(), -1);
        EXPECT_EQ(descriptor_kind(end.fd()).rfind("pipe:", 0), 0U) << descriptor_kind(end.fd());
    } else {
        EXPECT_EQ(end.pidfd(), end.fd());
        EXPECT_EQ(descriptor_kind(end.fd()), "anon_inode:[pidfd]");
    }
    EXPECT_FALSE(readable_within(end.fd(), 200));
    child.release();
    EXPECT_TRUE(readable_within(end.fd(), 5000));
    EXPECT_TRUE(readable_within(end.fd(), 0)) << "the end stays told";
    EXPECT_EQ(child.collect(), 7);
}

TEST(ProcessEnd, LetsGoOfARunningProgramAtOnceAndAMovedWatchKeepsWorking) {
    HeldChild first(3);
    HeldChild second(4);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    const auto start = std::chrono::steady_clock::now();
    {
        ProcessEnd end;
        ASSERT_EQ(end.watch(first.pid()), 0);
        ProcessEnd other;
        ASSERT_EQ(other.watch(second.pid()), 0);
        end = std::move(other);  // lets go of the first program, which still runs
        second.release();
        EXPECT_TRUE(readable_within(end.fd(), 5000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    first.release();
    EXPECT_EQ(first.collect(), 3);
    EXPECT_EQ(second.collect(), 4);
}

}  // namespace
}  // namespace vk::cmd_detail
