// The folder a run was started in: held at the first step while the run works in "/", and the
// base of every relative path that the administrator gives. Each case runs in a child process
// of its own, whose working folder and held folder the case changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vk_common_utility/files/held_folder.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/start_folder.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Exit codes of the child: which step went wrong.
enum Step { kPassed = 0, kNotHeld, kStillThere, kWalkedElsewhere, kMadeElsewhere, kNotNamedAgain };

bool same_inode(int fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::string working_folder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

class StartFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_start_folder_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(root_ / "a");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

// Started in the folder, the run leaves it for "/"; "a/x" is still reached in the folder it was
// started in, "out" is made there, and a folder held by a relative path is found again there.
// "/a" exists nowhere: a walk from the working folder would not find it.
Step relative_paths_from_the_held_folder(const fs::path& start) {
    ::setenv("PWD", start.c_str(), 1);
    if (::chdir(start.c_str()) != 0 || hold_start_folder(true) != 0) return kNotHeld;
    if (working_folder() != "/" || std::getenv("PWD") != nullptr) return kStillThere;
    const ResolvedPlace place = resolve_holder("a/x");
    if (place.error != 0 || !same_inode(place.holder.get(), start / "a")) return kWalkedElsewhere;
    int error = 0;
    HeldFolder out = HeldFolder::make("out", 0700, error);
    if (error != 0 || !out.valid() || !same_inode(out.fd(), start / "out")) return kMadeElsewhere;
    return out.still_named() ? kPassed : kNotNamedAgain;
}

TEST_F(StartFolder, RelativePathsAreWalkedFromTheHeldFolderWhileTheRunWorksInTheRootFolder) {
    EXPECT_EXIT(std::_Exit(relative_paths_from_the_held_folder(root_)), ::testing::ExitedWithCode(kPassed), "");
    EXPECT_TRUE(fs::is_directory(root_ / "out"));
    EXPECT_FALSE(fs::exists("/out"));
}

// Held without leaving (a debug build), the working folder stays where it was.
TEST_F(StartFolder, HeldWithoutLeavingKeepsTheWorkingFolder) {
    const auto child = [this] {
        if (::chdir(root_.c_str()) != 0 || hold_start_folder(false) != 0) std::_Exit(kNotHeld);
        if (working_folder() != root_.string()) std::_Exit(kStillThere);
        std::_Exit(same_inode(start_folder(), root_) ? kPassed : kWalkedElsewhere);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(kPassed), "");
}

// A process that never held one walks from its working folder.
TEST(StartFolderNotHeld, IsTheWorkingFolder) { EXPECT_EQ(start_folder(), AT_FDCWD); }

}  // namespace
}  // namespace vk
