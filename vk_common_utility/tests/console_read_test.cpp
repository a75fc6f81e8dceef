// The console read: lines as typed, bounded, and ended by a signal however the signal and the
// wait meet. The signal state is process-wide, so the cases with a signal run in a child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "current_syscall.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/console_read.h"

namespace vk {
namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        close_write();
        if (read_end >= 0) ::close(read_end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void write(const std::string& text) const {
        ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

TEST(ConsoleRead, LinesAsTypedThenTheEndOfInput) {
    Pipe pipe;
    pipe.write("yes\r\n" + std::string(10, 'x') + "\n\nno");
    pipe.close_write();
    std::vector<std::string> lines;
    std::string line;
    while (read_line_unless_ended(pipe.read_end, line, 4)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"yes\r", "xxxx", "", "no"}));
}

// True once process `pid` (one thread) waits in poll.
bool in_poll(pid_t pid) {
    const long number = test::current_syscall(pid, pid);
    return number == SYS_poll || number == SYS_ppoll;
}

// A signal recorded before the read, or sent while it waits for input that never comes: the
// read ends without a line.
TEST(ConsoleRead, ASignalEndsTheReadBeforeOrDuringTheWait) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "during the wait" : "before the read");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            install_end_signal_handlers();
            Pipe pipe;  // its write end stays open: no input, no end of input
            if (!during) {
                pipe.write("yes\n");
                request_end_by(SIGTERM);
            }
            std::string line;
            ::_exit(!read_line_unless_ended(pipe.read_end, line, 64) && end_signal() == SIGTERM ? 0 : 2);
        }
        if (during) {
            while (!in_poll(child)) ::usleep(1000);
            ::kill(child, SIGTERM);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace vk
