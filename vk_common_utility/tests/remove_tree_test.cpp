// Removing a folder tree on real folders: everything below it goes and nothing beside it, even
// when a folder is moved away during the walk; a file that cannot go is reported with its own
// error; any depth is removed with a bounded number of descriptors, none of them inheritable.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mount_id.h"
#include "vk_common_utility/folder_walk.h"
#include "vk_common_utility/remove_tree.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Deeper than the folders the removal holds open at once.
constexpr int kDeepLevels = 300;

class RemoveTree : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_remove_tree_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(tree());
        fs::create_directories(outside());
        write(outside() + "/beside.txt", "beside");
        write(outside() + "/beside-folder/inner.txt", "inner");
    }
    void TearDown() override {
        for (const std::string& path : immutable_) set_immutable(path, false);
        fs::remove_all(root_);
    }

    std::string tree() const { return root_ + "/tree"; }
    std::string outside() const { return root_ + "/outside"; }
    static void write(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Whether the file's immutable attribute could be changed (the file system may not have it).
    static bool set_immutable(const std::string& path, bool on) {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Everything beside the tree is as the fixture wrote it.
    void expect_outside_untouched() const {
        EXPECT_EQ(read(outside() + "/beside.txt"), "beside");
        EXPECT_EQ(read(outside() + "/beside-folder/inner.txt"), "inner");
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string root_;
    std::vector<std::string> immutable_;
};

struct Descriptors {
    std::size_t count = 0;
    std::size_t inheritable = 0;
};

Descriptors open_descriptors() {
    Descriptors seen;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the listing's own descriptor, closed by now
        ++seen.count;
        if ((flags & FD_CLOEXEC) == 0) ++seen.inheritable;
    }
    return seen;
}

// Files, empty and nested folders, a pipe, links to folders and files beside the tree and a
// dangling one, a folder and a file without permissions, and a chain of folders far deeper than
// the descriptors held: all gone, the links' targets untouched. While the walk is inside the
// tree it holds a bounded number of descriptors, none that a started program would inherit.
TEST_F(RemoveTree, RemovesEveryKindOfEntryAndFollowsNoLink) {
    write(tree() + "/file.txt", "x");
    write(tree() + "/a/b/c/file.bin", "y");
    fs::create_directories(tree() + "/empty/folder");
    ASSERT_EQ(::mkfifo((tree() + "/a/pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(outside(), tree() + "/a/to-outside");
    fs::create_symlink(outside() + "/beside.txt", tree() + "/a/b/to-file");
    fs::create_symlink(root_ + "/gone", tree() + "/dangling");
    write(tree() + "/locked/secret", "z");
    ASSERT_EQ(::chmod((tree() + "/locked/secret").c_str(), 0), 0);
    ASSERT_EQ(::chmod((tree() + "/locked").c_str(), 0), 0);
    std::string deep = tree() + "/deep";
    for (int level = 0; level < kDeepLevels; ++level) deep += "/d";
    write(deep + "/bottom.txt", "bottom");

    const Descriptors before = open_descriptors();
    std::size_t most_held = 0;
    std::size_t inheritable = 0;
    int entered = 0;
    const TreeRemoval removal = remove_folder_tree(tree(), [&](const std::string&) {
        ++entered;
        const Descriptors now = open_descriptors();
        most_held = std::max(most_held, now.count - before.count);
        inheritable = std::max(inheritable, now.inheritable);
    });

    EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree())));
    expect_outside_untouched();
    EXPECT_GT(entered, kDeepLevels);
    EXPECT_LE(most_held, 64u);
    EXPECT_EQ(inheritable, before.inheritable);
    EXPECT_EQ(open_descriptors().count, before.count);
}

// A link given as the folder to remove is removed itself; the folder it leads to stays.
TEST_F(RemoveTree, LinkGivenAsTheFolderIsRemovedNotFollowed) {
    fs::create_directory_symlink(outside(), root_ + "/link");
    const TreeRemoval removal = remove_folder_tree(root_ + "/link");
    EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/link")));
    expect_outside_untouched();
}

// The walk is in tree/a/b/c when tree/a/b is moved beside the tree: the walk finishes what it
// entered and never reaches the folder that now holds b.
TEST_F(RemoveTree, FolderMovedDuringTheWalkTakesTheRemovalNowhereElse) {
    write(tree() + "/a/b/c/deepest.txt", "1");
    write(tree() + "/a/b/other.txt", "2");
    write(tree() + "/a/b/more/file.txt", "3");
    write(tree() + "/a/sibling.txt", "4");
    write(tree() + "/top.txt", "5");
    bool moved = false;
    const TreeRemoval removal = remove_folder_tree(tree(), [&](const std::string& folder) {
        if (folder != "a/b/c") return;
        ASSERT_EQ(::rename((tree() + "/a/b").c_str(), (outside() + "/b").c_str()), 0);
        moved = true;
    });

    ASSERT_TRUE(moved);
    EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
    EXPECT_FALSE(fs::exists(tree()));
    expect_outside_untouched();
}

// A file that must stay (immutable) is reported with its own error, EPERM, and everything else
// still goes.
TEST_F(RemoveTree, ImmutableFileIsReportedWithItsOwnError) {
    const std::string locked = tree() + "/sub/locked.bin";
    write(locked, "kept");
    write(tree() + "/sub/free.txt", "goes");
    write(tree() + "/other/free.txt", "goes");
    if (!set_immutable(locked, true)) GTEST_SKIP() << "no immutable attribute here: " << errno_text(errno);
    immutable_.push_back(locked);

    const TreeRemoval removal = remove_folder_tree(tree());

    EXPECT_EQ(removal.error, EPERM) << errno_text(removal.error);
    EXPECT_EQ(removal.failed_entry, locked);
    EXPECT_TRUE(removal.mount_points.empty());
    EXPECT_EQ(removal_failure_text(removal), locked + ": " + errno_text(EPERM));
    EXPECT_EQ(read(locked), "kept");
    EXPECT_FALSE(fs::exists(tree() + "/sub/free.txt"));
    EXPECT_FALSE(fs::exists(tree() + "/other"));
}

// The two ways to learn a folder's mount agree; where file handles are not offered (/proc),
// the other way still tells.
TEST(MountId, FileHandleAndProcAgreeAndProcStandsIn) {
    const UniqueFd tmp = open_folder_path("/tmp");
    ASSERT_TRUE(tmp.valid());
    EXPECT_GE(mount_id_from_handle(tmp.get()), 0);
    EXPECT_EQ(mount_id_from_handle(tmp.get()), mount_id_from_proc(tmp.get()));
    const UniqueFd proc = open_folder_path("/proc");
    ASSERT_TRUE(proc.valid());
    EXPECT_EQ(mount_id_from_handle(proc.get()), -1);
    EXPECT_GE(mount_id_of(proc.get()), 0);
    EXPECT_EQ(mount_id_of(proc.get()), mount_id_from_proc(proc.get()));
    EXPECT_NE(mount_id_of(proc.get()), mount_id_of(tmp.get()));
}

}  // namespace
}  // namespace vk
