// The program search: a short PATH such as cron's is followed by the system folders, for
// programs started directly and for the programs a shell command names.
#include "vk_common_utility/process/program_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vk {
namespace {

class CronPath : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = ::getenv("PATH");
        had_path_ = path != nullptr;
        if (had_path_) saved_ = path;
        ::setenv("PATH", "/usr/bin:/bin", 1);
    }
    void TearDown() override {
        if (had_path_) {
            ::setenv("PATH", saved_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    bool had_path_ = false;
    std::string saved_;
};

struct PipeCloser {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

std::string shell_output(const std::string& command) {
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    std::string output;
    char buffer[256];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    return output;
}

TEST_F(CronPath, ShellCommandsSearchTheSbinFoldersAfterTheCallersOnes) {
    EXPECT_EQ(shell_output(with_program_search_path("printf %s \"$PATH\"")), "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST_F(CronPath, ProgramsAreFoundInSbin) {
    // ldconfig lives in /usr/sbin (or /sbin) on every glibc system, never in /usr/bin.
    const std::string found = find_program("ldconfig");
    EXPECT_TRUE(found == "/usr/sbin/ldconfig" || found == "/sbin/ldconfig") << found;
    EXPECT_EQ(find_program("no-such-program-anywhere"), "");
    EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
}

TEST(ShellQuote, EveryCharacterIsLiteral) {
    EXPECT_EQ(shell_quote("a b"), "'a b'");
    EXPECT_EQ(shell_quote("it's $x"), "'it'\\''s $x'");
}

}  // namespace
}  // namespace vk
