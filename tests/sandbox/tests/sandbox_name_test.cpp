// Two tests that pick the same sandbox name would wipe each other's folder when ctest runs them in
// parallel; the sandbox refuses a name that another process holds.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sandbox/sandbox.h"

namespace {

using vk::test::Sandbox;

// Exit status of a child process that tries to take the name: 0 when the sandbox refused it,
// 1 when it was granted.
int claim_in_child(const std::string& name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            Sandbox sandbox(name);
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SandboxName, AnotherProcessCannotTakeANameThisProcessHolds) {
    Sandbox sandbox("sandbox_name_held");
    EXPECT_EQ(claim_in_child("sandbox_name_held"), 0);
}

TEST(SandboxName, AnotherProcessMayTakeADifferentName) {
    Sandbox sandbox("sandbox_name_mine");
    EXPECT_EQ(claim_in_child("sandbox_name_other"), 1);
}

TEST(SandboxName, OneTestMayUseItsOwnNameAgain) {
    Sandbox first("sandbox_name_again");
    EXPECT_NO_THROW(Sandbox second("sandbox_name_again"));
}

TEST(SandboxName, NamesWithFoldersAreClaimedToo) {
    Sandbox sandbox("sandbox_name_group/row");
    EXPECT_EQ(claim_in_child("sandbox_name_group/row"), 0);
}

}  // namespace
