// The log folders' guards on real folder trees: what stands at each folder's place and on the
// way to it, and the modes of the folders made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "scratch_folder.h"
#include "vk_common_utility/files/folder_modes.h"
#include "vk_common_utility/files/log_folders.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

class LogFolders : public ScratchFolder {};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The folder at `path` as start-up makes or takes a log folder: the way to it reached by
// reach_secure_holder(), the folder itself made or taken by create_secure_directory_at().
SecureDirectory made_or_taken(const std::string& path, std::uint8_t mode_index) {
    std::string name;
    SecureDirectory holder = reach_secure_holder(path, mode_index, name);
    if (!holder.folder.valid()) return holder;
    if (!name.empty()) return create_secure_directory_at(holder.folder.get(), name, path, mode_index);
    // "/" or a path that ends in "..": the folder reached is the one named.
    return keep_if_roots_alone(std::move(holder.folder), path);
}

// The guards of each log folder: what stands at the path, and on the way to it, decides. The
// folder is held: what is returned is the folder at the path. Only what root alone decided is
// used: a folder of a user's, one that others can write, a user's link, root's link where others
// can rename it, or one into a user's place refuses the run; a group-writable folder of root's on
// the way (as /var/log is on some systems) does not.
TEST_F(LogFolders, SecureDirectoryGuards) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run's own folders are root's";
    constexpr uid_t kUser = 65534;
    const auto owned = [this](const std::string& relative, uid_t owner, mode_t mode) {
        fs::create_directories(path(relative));
        ASSERT_EQ(::chown(path(relative).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0);
    };
    fs::create_directories(path("folder/inside"));
    write("file", "x");
    link(path("folder"), "link");
    link(path("gone"), "dangling");
    owned("users", kUser, 0755);
    owned("open", 0, 0775);
    owned("group", 0, 0775);
    link(path("folder"), "group/roots_link");
    link(path("folder"), "roots_link");
    link(path("users"), "link_to_users");
    link(path("folder"), "users_link");
    ASSERT_EQ(::lchown(path("users_link").c_str(), kUser, kUser), 0);
    struct Case {
        std::string given;
        bool created;
        std::string console;  // "" when nothing is printed
        bool user_decided;
    };
    const std::string risk = "Security risk; directory cannot be used: ";
    const Case cases[] = {
        {path("folder"), true, "", false},
        {path("folder/"), true, "", false},
        {path("new/a/b"), true, "", false},
        {path("file"), false, "File already exists: " + path("file"), false},
        {path("link"), false, "Security risk; directory is a symbolic link: " + path("link"), false},
        // A trailing "/" makes the system follow the link; the guard must not.
        {path("link/"), false, "Security risk; directory is a symbolic link: " + path("link/"), false},
        {path("link//"), false, "Security risk; directory is a symbolic link: " + path("link//"), false},
        {path("dangling"), false, "", false},
        {path("dangling/"), false, "", false},
        {path("users"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
        {path("users/inner"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
        {path("open"), false, risk + path("open") + " can be written by group or others", true},
        {path("group/new"), true, "", false},
        {path("roots_link/new"), true, "", false},
        {path("group/roots_link/x"), false,
         risk + path("group/roots_link") + " is a symbolic link in a folder that other users can write", true},
        {path("users_link/x"), false,
         risk + path("users_link") + " is a symbolic link of user 65534 in a folder of root", true},
        {path("link_to_users/x"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const SecureDirectory made = made_or_taken(c.given, kDirModeLogFolder);
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(made.folder.valid(), c.created) << c.given << ": " << made.reason;
        EXPECT_EQ(made.user_decided, c.user_decided) << c.given;
        if (c.console.empty()) {
            EXPECT_EQ(console, "") << c.given;
        } else {
            EXPECT_EQ(console.rfind(c.console + "\n", 0), 0u) << c.given << ": " << console;
        }
        struct stat held {};
        struct stat named {};
        if (c.created) {
            EXPECT_TRUE(::fstat(made.folder.get(), &held) == 0 && ::stat(c.given.c_str(), &named) == 0 &&
                        held.st_ino == named.st_ino)
                << c.given << ": the folder held is not the one at the path";
        }
    }
    EXPECT_TRUE(fs::is_empty(path("folder/inside"))) << "the link's target is untouched";
    EXPECT_FALSE(fs::exists(path("gone")));
    EXPECT_TRUE(fs::is_empty(path("users"))) << "nothing is made in a user's folder";
}

// Each mode index gives its mode, to the folder and to every parent it creates.
TEST_F(LogFolders, FolderModes) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run's own folders are root's";
    const mode_t previous = ::umask(022);
    const std::pair<std::uint8_t, mode_t> cases[] = {
        {kDirModeTemporary, 01700}, {kDirModeExtractTarget, 01755}, {kDirModeLogFolder, 0755}};
    for (const auto& [index, mode] : cases) {
        const std::string top = path("m" + std::to_string(index));
        EXPECT_TRUE(made_or_taken(top + "/b/c", index).folder.valid());
        EXPECT_EQ(mode_of(top), mode) << int(index);
        EXPECT_EQ(mode_of(top + "/b/c"), mode) << int(index);
    }
    // An existing folder keeps its mode.
    fs::create_directories(path("kept"));
    ::chmod(path("kept").c_str(), 0711);
    EXPECT_TRUE(made_or_taken(path("kept"), kDirModeTemporary).folder.valid());
    EXPECT_EQ(mode_of(path("kept")), 0711u);
    EXPECT_FALSE(made_or_taken(path("bad-index"), 3).folder.valid());
    EXPECT_FALSE(fs::exists(path("bad-index")));
    ::umask(previous);
}
}  // namespace
}  // namespace vk
