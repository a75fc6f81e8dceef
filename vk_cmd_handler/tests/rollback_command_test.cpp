// The rollback list file and the run of a real "UpdRollBack" program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "rollback_runner.h"
#include "test_documents.h"
#include "vk_cmd_handler/cmd_rollback.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Writes a program (or any file) with the given permission bits.
void write_program(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    // chmod is not cut by the umask, so the file ends up with exactly `mode`.
    write_file(path, content);
    ::chmod(path.c_str(), mode);
}

// The longer list already there must disappear completely. Each entry gets "./" in front and a
// newline after it, in the order given.
TEST(RollbackList, OneLinePerEntryInListOrder) {
    TempFolder t;
    write_file(t / "UpdRollBack.lst", "an older, longer list that must go\n");
    EXPECT_EQ(write_rollback_list(t.str(), {"sub/fw.bin", "a.rom"}), 0);
    EXPECT_EQ(read_file(t / "UpdRollBack.lst"), "./sub/fw.bin\n./a.rom\n");
}

// An empty list returns 1 before any file is opened, so no file is left behind. A folder that does
// not exist makes the open fail, which also returns 1.
TEST(RollbackList, NothingWrittenForAnEmptyListOrAMissingFolder) {
    TempFolder t;
    EXPECT_EQ(write_rollback_list(t.str(), {}), 1);
    EXPECT_FALSE(fs::exists(t.path() / "UpdRollBack.lst"));
    EXPECT_EQ(write_rollback_list(t.str() + "/missing", {"x"}), 1);
}

// `expected` is 0 for success. These cases expect 12 for every kind of failure.
struct RollbackCase {
    const char* name;
    const char* script;  // body of UpdRollBack; nullptr: no program
    mode_t mode;
    std::uint8_t expected;
};

class FrameworkRollback : public ::testing::TestWithParam<RollbackCase> {};

// A 5-second time-out gives each script plenty of room while keeping a hung one from stalling the
// suite.
TEST_P(FrameworkRollback, OnlyAProgramThatExitsWithZeroSucceeds) {
    const RollbackCase& c = GetParam();
    TempFolder t;
    if (c.script != nullptr) write_program(t / "UpdRollBack", std::string("#!/bin/sh\n") + c.script + "\n", c.mode);
    EXPECT_EQ(run_framework_rollback_within(t.str(), 5), c.expected);
}

// The program reads the list from its working folder.
constexpr char kReadsList[] = "test \"$(cat UpdRollBack.lst)\" = ./fw.bin && test \"$LD_LIBRARY_PATH\" = \"$PWD\"";

// ExitThree takes the non-zero exit branch, and the two kill cases take the signal branch. Missing
// and NotExecutable leave no program that can run, and they must fail as well.
INSTANTIATE_TEST_SUITE_P(Outcomes, FrameworkRollback,
                         ::testing::Values(RollbackCase{"ExitZero", "exit 0", 0755, 0},
                                           RollbackCase{"ExitThree", "exit 3", 0755, 12},
                                           RollbackCase{"KilledBySignal", "kill -TERM $$", 0755, 12},
                                           RollbackCase{"KilledBySigkill", "kill -KILL $$", 0755, 12},
                                           RollbackCase{"Missing", nullptr, 0, 12},
                                           RollbackCase{"NotExecutable", "exit 0", 0644, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// The script passes only if it reads exactly "./fw.bin" from the list in its working folder and
// its LD_LIBRARY_PATH equals that folder. The call uses the default time-out of
// run_framework_rollback.
TEST(FrameworkRollbackRun, RunsInTheFolderWithTheList) {
    TempFolder t;
    write_program(t / "UpdRollBack", std::string("#!/bin/sh\n") + kReadsList + "\n", 0755);
    ASSERT_EQ(write_rollback_list(t.str(), {"fw.bin"}), 0);
    EXPECT_EQ(run_framework_rollback(t.str()), 0);
}

// exec makes the 60-second sleep replace the shell. A result of 12 well under 20 seconds shows
// that the 1-second time-out ended the run instead of waiting for the sleep to finish.
TEST(FrameworkRollbackRun, AProgramThatHangsIsKilledAtTheTimeOut) {
    TempFolder t;
    write_program(t / "UpdRollBack", "#!/bin/sh\nexec sleep 60\n", 0755);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_framework_rollback_within(t.str(), 1), 12);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vk
