// Process runner tests with small real programs written into a temporary folder.
#include "vk_action_invoker/vk_cmd_execute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fixture with a fresh folder made by mkdtemp. TearDown kills every process id collected by
// remembered_pid, so background sleeps do not outlive the test.
class CmdExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vk_cmd_execute_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        for (pid_t pid : leftovers_) {
            ::kill(pid, SIGKILL);
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Writes a /bin/sh script under the folder and creates parent folders. Passing executable as
    // false leaves mode 0644, so starting the script must fail.
    void script(const std::string& relative, const std::string& body, bool executable = true) {
        const fs::path path = folder_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(folder_ / relative);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Process id that a script wrote into `relative`; it is killed when the test ends.
    pid_t remembered_pid(const std::string& relative) {
        // The leading "0" lets an empty or missing file parse as 0 instead of throwing. std::stol
        // stops at the trailing newline.
        const pid_t pid = static_cast<pid_t>(std::stol("0" + read(relative)));
        // Only positive ids are kept, because kill with 0 or a negative id signals a whole process
        // group.
        if (pid > 0) {
            leftovers_.push_back(pid);
        }
        return pid;
    }

    // Runs in the fixture folder with a 20-second timeout unless a test passes another.
    CommandOutput run(const std::string& command, std::uint64_t timeout = 20) {
        return execute_command(command, folder_.string(), timeout);
    }

    fs::path folder_;
    std::vector<pid_t> leftovers_;
};

// A process that no longer runs: gone, or a zombie waiting for its reaper.
bool process_gone(pid_t pid) {
    // Signal 0 only checks existence, so failure means the process is gone.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    // A zombie still answers kill, so its state letter decides. The letter follows the last ')'
    // and a space, since the command name in parentheses may itself contain ')'. A missing stat
    // line also counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool eventually_gone(pid_t pid) {
    // Polls 100 times at 20 ms, about two seconds, for a killed process to disappear.
    for (int i = 0; i < 100; ++i) {
        if (process_gone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST_F(CmdExecuteTest, CapturesOutputErrorAndExitStatus) {
    script("inv.sh", "echo hello; echo oops >&2; exit 5");
    const CommandOutput out = run("inv.sh");
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    // status is the raw wait status, with exit code 5 in the second byte: 0x0500.
    EXPECT_EQ(out.status, 0x0500);
    EXPECT_EQ(exit_code_of_status(out.status), 5);
    EXPECT_EQ(out.std_out, "hello\n");
    EXPECT_EQ(out.std_err, "oops\n");
}

TEST_F(CmdExecuteTest, ArgumentsArePassedVerbatimWithoutShell) {
    script("args.sh", "for a in \"$@\"; do echo \"[$a]\"; done");
    // The line is split only at white space. Redirection, pipe, ampersand and quote characters
    // reach the program as plain arguments, so no out.xml is created.
    const CommandOutput out = run("  args.sh\t-x > out.xml \"two words\" | &  ");
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    EXPECT_EQ(out.std_out, "[-x]\n[>]\n[out.xml]\n[\"two]\n[words\"]\n[|]\n[&]\n");
    EXPECT_FALSE(fs::exists(folder_ / "out.xml"));
}

TEST_F(CmdExecuteTest, FirstWordIsAlwaysResolvedInsideTheWorkingFolder) {
    script("usr/bin/env", "echo inner");
    // An absolute first word is still looked up under the working folder, so the script at
    // usr/bin/env runs.
    const CommandOutput out = run("/usr/bin/env");
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    EXPECT_EQ(out.std_out, "inner\n");
}

TEST_F(CmdExecuteTest, LibraryPathAndWorkingFolderAreTheExtractionFolder) {
    ::setenv("LD_LIBRARY_PATH", "/inherited/value", 1);
    // The inherited LD_LIBRARY_PATH is replaced by the folder rather than extended, and it appears
    // exactly once. The program's current directory is the folder.
    script("env.sh", "echo \"$LD_LIBRARY_PATH\"; pwd; env | grep -c '^LD_LIBRARY_PATH='");
    const CommandOutput out = run("env.sh");
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(out.std_out, folder_.string() + "\n" + folder_.string() + "\n1\n");
}

TEST_F(CmdExecuteTest, MegabytesOfOutputDoNotStallTheProgram) {
    // Seven megabytes over both pipes would fill the pipe buffers and block the script unless the
    // runner drains both streams while it waits.
    script("big.sh", "head -c 4000000 /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero | tr '\\0' b >&2");
    const auto start = Clock::now();
    const CommandOutput out = run("big.sh", 30);
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.std_out, std::string(4000000, 'a'));
    EXPECT_EQ(out.std_err, std::string(3000000, 'b'));
    EXPECT_LT(seconds_since(start), 20.0);
}

TEST_F(CmdExecuteTest, ProgramThatLeavesAChildHoldingItsOutputReturnsPromptly) {
    // The background sleep inherits stdout and holds it open for 60 seconds. The runner must
    // return when the script exits, not at end of file, and must leave that child running.
    script("fork.sh", "sleep 60 & echo $! > child.pid; echo parent; exit 3");
    const auto start = Clock::now();
    const CommandOutput out = run("fork.sh", 30);
    EXPECT_LT(seconds_since(start), 5.0);
    const pid_t child = remembered_pid("child.pid");
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    EXPECT_EQ(exit_code_of_status(out.status), 3);
    EXPECT_EQ(out.std_out, "parent\n");
    ASSERT_GT(child, 0);
    EXPECT_FALSE(process_gone(child)) << "a program that ran to its end keeps its children";
}

TEST_F(CmdExecuteTest, LeftoverChildThatKeepsWritingCannotHoldTheRunnerAfterTheExit) {
    // The leftover child writes without pause, so reading until no more data arrives would never
    // end. The run must still finish soon after the script's exit.
    script("noisy.sh", "(while :; do echo noise; done) & echo $! > child.pid; echo parent; exit 4");
    const auto start = Clock::now();
    const CommandOutput out = run("noisy.sh", 60);
    const double elapsed = seconds_since(start);
    remembered_pid("child.pid");
    EXPECT_LT(elapsed, 4.0);
    EXPECT_EQ(out.outcome, kCmdOutcomeRan);
    EXPECT_EQ(exit_code_of_status(out.status), 4);
    EXPECT_NE(out.std_out.find("parent\n"), std::string::npos);
}

TEST_F(CmdExecuteTest, CaptureIsCappedAtSixteenMebibytesWithoutStallingTheProgram) {
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string body;
        std::size_t out_size;
        std::size_t err_size;
    };
    // The 16777216-byte cap is shared by both streams. After 10000000 bytes of stderr, only
    // 6777216 bytes of stdout are kept. Once the cap is reached, even the later "tail" on stderr
    // is dropped, yet the program runs to its exit.
    const Case cases[] = {
        {"exactly_the_limit.sh", "head -c 16777216 /dev/zero | tr '\\0' a", kLimit, 0},
        {"beyond_the_limit.sh", "head -c 20000000 /dev/zero | tr '\\0' a; echo tail >&2; exit 7", kLimit, 0},
        {"both_streams.sh", "head -c 10000000 /dev/zero | tr '\\0' e >&2; head -c 10000000 /dev/zero | tr '\\0' a",
         kLimit - 10000000, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.name, c.body);
        const CommandOutput out = run(c.name, 60);
        EXPECT_EQ(out.outcome, kCmdOutcomeRan);
        EXPECT_TRUE(WIFEXITED(out.status));
        EXPECT_EQ(out.std_out.size(), c.out_size);
        EXPECT_EQ(out.std_err.size(), c.err_size);
        EXPECT_EQ(out.std_out.find_first_not_of('a'), std::string::npos);
    }
}

TEST_F(CmdExecuteTest, HangingProgramIsKilledWithItsWholeGroupAtTheTimeout) {
    // With a 1-second timeout, the script and its background sleep are killed together. A death by
    // signal maps to exit code 1.
    script("hang.sh", "echo started; sleep 60 & echo $! > child.pid; sleep 60");
    const auto start = Clock::now();
    const CommandOutput out = run("hang.sh", 1);
    const double elapsed = seconds_since(start);
    const pid_t child = remembered_pid("child.pid");
    EXPECT_EQ(out.outcome, kCmdOutcomeTimedOut);
    EXPECT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGKILL);
    EXPECT_EQ(exit_code_of_status(out.status), 1);
    EXPECT_EQ(out.std_out, "started\n");
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 5.0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually_gone(child));
}

TEST_F(CmdExecuteTest, ChildThatLeftTheGroupCannotHoldTheRunnerAfterTheTimeout) {
    // setsid puts the sleep in its own session, out of reach of the group kill. It keeps the pipes
    // open, yet the runner must return promptly.
    script("escape.sh", "setsid sleep 60 & echo $! > child.pid; sleep 60");
    const auto start = Clock::now();
    const CommandOutput out = run("escape.sh", 1);
    EXPECT_LT(seconds_since(start), 5.0);
    remembered_pid("child.pid");
    EXPECT_EQ(out.outcome, kCmdOutcomeTimedOut);
    EXPECT_EQ(WTERMSIG(out.status), SIGKILL);
}

TEST_F(CmdExecuteTest, ZeroTimeoutKillsARunningProgramAtOnce) {
    script("slow.sh", "sleep 10");
    const auto start = Clock::now();
    // A timeout of 0 allows no running time at all; it is not read as "no limit".
    const CommandOutput out = run("slow.sh", 0);
    EXPECT_LT(seconds_since(start), 3.0);
    EXPECT_EQ(out.outcome, kCmdOutcomeTimedOut);
    EXPECT_EQ(WTERMSIG(out.status), SIGKILL);
}

TEST_F(CmdExecuteTest, ProgramsThatCannotStartFailWithOutcome35) {
    script("noexec.sh", "echo never", false);
    struct Case {
        std::string command;
        std::string folder;
    };
    // Each of these fails before any program runs: a missing program, no execute permission, an
    // empty or blank command, and a missing folder. Each gives status 1 and no output.
    const std::vector<Case> cases = {
        {"missing.sh -a", folder_.string()},
        {"noexec.sh", folder_.string()},
        {"", folder_.string()},
        {" \t\n", folder_.string()},
        {"noexec.sh", (folder_ / "no_such_folder").string()},
    };
    for (const auto& c : cases) {
        const CommandOutput out = execute_command(c.command, c.folder, 5);
        EXPECT_EQ(out.outcome, kCmdOutcomeFailedToStart) << c.command;
        EXPECT_EQ(out.status, 1) << c.command;
        EXPECT_TRUE(out.std_out.empty());
        EXPECT_TRUE(out.std_err.empty());
    }
}

// The run's folder is shared as held; afterwards its path, or a folder below it, is swapped for
// a link to a folder of the same shape whose program says "elsewhere". A program is started only
// from the folder the run holds, never through the link.
TEST_F(CmdExecuteTest, ProgramsStartInTheHeldFolderWhateverStandsAtItsPathLater) {
    script("p.sh", "echo held");
    script("sub/p.sh", "echo held below");
    // The .other tree has the same layout, with scripts printing "elsewhere". The .moved path
    // receives the real folder when the top path is swapped.
    const fs::path other = folder_.string() + ".other";
    const fs::path moved = folder_.string() + ".moved";
    fs::create_directories(other / "sub");
    for (const char* name : {"p.sh", "sub/p.sh"}) {
        std::ofstream(other / name) << "#!/bin/sh\necho elsewhere\n";
        ::chmod((other / name).c_str(), 0755);
    }
    struct Case {
        const char* name;
        std::string folder;  // given to execute_command
        std::function<void()> swap;
        const char* output;  // "" when the program must not start
    };
    // When the top path is renamed and linked elsewhere, the held descriptor still names the real
    // tree, so "held" is printed. When a subfolder is replaced by a link, the link is not followed
    // and the start fails.
    const std::vector<Case> cases = {
        {"top_moved_and_linked", folder_.string(),
         [&] {
             fs::rename(folder_, moved);
             fs::create_directory_symlink(other, folder_);
         },
         "held\n"},
        {"subfolder_linked", (folder_ / "sub").string(),
         [&] {
             fs::rename(folder_ / "sub", folder_ / "sub.moved");
             fs::create_directory_symlink(other / "sub", folder_ / "sub");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the swap, so the descriptor keeps naming the original folder after the
        // rename.
        UniqueFd held(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        share_run_folder(held.get(), folder_.string());
        c.swap();
        const CommandOutput out = execute_command("p.sh", c.folder, 5);
        // Cleared so later cases and tests run with no shared folder.
        forget_run_folder();
        if (*c.output != '\0') {
            EXPECT_EQ(out.outcome, kCmdOutcomeRan);
            EXPECT_EQ(out.std_out, c.output);
        } else {
            EXPECT_EQ(out.outcome, kCmdOutcomeFailedToStart) << out.std_out;
        }
        // Back to the plain tree for the next case.
        if (fs::is_symlink(folder_)) {
            fs::remove(folder_);
            fs::rename(moved, folder_);
        }
        if (fs::is_symlink(folder_ / "sub")) {
            fs::remove(folder_ / "sub");
            fs::rename(folder_ / "sub.moved", folder_ / "sub");
        }
    }
    // With no run folder shared, a link given as the folder is not entered either.
    const fs::path link = folder_.string() + ".link";
    fs::create_directory_symlink(other, link);
    EXPECT_EQ(execute_command("p.sh", link.string(), 5).outcome, kCmdOutcomeFailedToStart);
    std::error_code ec;
    fs::remove(link, ec);
    fs::remove_all(other, ec);
}

TEST_F(CmdExecuteTest, SeveralRunsCanWaitAtTheSameTime) {
    script("a.sh", "sleep 1; echo a");
    script("b.sh", "echo b; exit 2");
    CommandOutput a;
    // b exits while a still sleeps on another thread. Each run must collect only its own child and
    // its own output.
    std::thread worker([&] { a = run("a.sh"); });
    const CommandOutput b = run("b.sh");
    worker.join();
    EXPECT_EQ(a.outcome, kCmdOutcomeRan);
    EXPECT_EQ(a.std_out, "a\n");
    EXPECT_EQ(b.outcome, kCmdOutcomeRan);
    EXPECT_EQ(exit_code_of_status(b.status), 2);
}

TEST(CommandWordsTest, SplitsAtUnicodeWhiteSpaceWithoutQuoting) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // Words are split at Unicode white space, including no-break space, ideographic space, line
    // separator and NEL. UTF-8 letters such as é are not split, invalid bytes stay inside their
    // word, and quotes are not interpreted.
    const std::vector<Case> cases = {
        {"inv.sh -x > out.xml", {"inv.sh", "-x", ">", "out.xml"}},
        {"  a\t\tb\r\nc\v\fd  ", {"a", "b", "c", "d"}},
        {"a\u00A0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
        {"\"quoted word\"", {"\"quoted", "word\""}},
        {"caf\u00E9 \u00E9t\u00E9", {"caf\u00E9", "\u00E9t\u00E9"}},
        {"bad\xFF\xFE bytes", {"bad\xFF\xFE", "bytes"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_command_words(c.line), c.words) << c.line;
    }
}

TEST(CommandWordsTest, RedirectIsCutAtTheFirstTokenOfTheList) {
    const std::vector<std::string> tokens = {">", ">>", "|"};
    struct Case {
        std::string line;
        std::string cut_line;
        bool cut;
    };
    // Tokens are tried in list order, and the line is cut at the first occurrence of the first
    // token found. The text before the cut keeps its trailing space.
    const Case cases[] = {
        {"upd -u > out.xml", "upd -u ", true},
        {"upd | tee x >> log", "upd | tee x ", true},  // ">" is first in the list, wherever it stands
        {"upd -u", "upd -u", false},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(cut_at_redirect(line, tokens), c.cut) << c.line;
        EXPECT_EQ(line, c.cut_line) << c.line;
    }
    std::string line = "a > b";
    // An empty token cuts nothing and leaves the line unchanged.
    EXPECT_FALSE(cut_at_redirect(line, {""}));
    EXPECT_EQ(line, "a > b");
}

TEST(CommandWordsTest, ExitCodeIsTakenOnlyFromANormalExit) {
    // Only a normal exit yields its code from the second byte; every other status maps to 1.
    EXPECT_EQ(exit_code_of_status(0), 0);
    EXPECT_EQ(exit_code_of_status(0x0500), 5);
    EXPECT_EQ(exit_code_of_status(0xFF00), 255);
    EXPECT_EQ(exit_code_of_status(9), 1);     // killed
    EXPECT_EQ(exit_code_of_status(1), 1);     // nothing collected
    EXPECT_EQ(exit_code_of_status(0x8B), 1);  // signal with core dump
}

}  // namespace
}  // namespace vk
