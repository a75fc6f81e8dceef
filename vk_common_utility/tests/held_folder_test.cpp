// A held folder: made or found empty once, then reached only through its descriptor. Whatever
// is put at its path afterwards (the folder moved, a link to another folder in its place) is
// neither written to nor removed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vk_common_utility/files/held_folder.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kMode = 0750;

class HeldFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_held_folder_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(victim());
        write(victim() + "/kept.txt");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    std::string victim() const { return at("victim"); }
    static void write(const std::string& path) { std::ofstream(path) << "content"; }
    // The folder's path now leads to the victim; the folder itself is at "moved".
    void swap_for_link(const std::string& name) {
        fs::rename(at(name), at("moved"));
        fs::create_directory_symlink(victim(), at(name));
    }

    std::string root_;
};

TEST_F(HeldFolders, MadeOrTakenOnlyWhereNothingButAnEmptyFolderStands) {
    fs::create_directories(at("empty"));
    fs::create_directories(at("full"));
    write(at("full/x"));
    write(at("file"));
    fs::create_directory_symlink(at("empty"), at("link"));
    fs::create_directory_symlink(at("missing"), at("dangling"));
    struct Case {
        std::string path;
        int take_error;  // make_or_take_empty
        bool made;
        int make_error;  // make
    };
    const Case cases[] = {
        {at("new"), 0, true, 0},
        {at("missing/parents/new"), 0, true, 0},
        {at("empty"), 0, false, EEXIST},
        {at("full"), ENOTEMPTY, false, EEXIST},
        {at("file"), ENOTDIR, false, EEXIST},
        {at("link"), ELOOP, false, EEXIST},
        {at("link") + "/", ELOOP, false, EEXIST},
        {at("dangling"), ELOOP, false, EEXIST},
        {at("file/below"), ENOTDIR, false, ENOTDIR},
    };
    for (const Case& c : cases) {
        int error = -1;
        HeldFolder held = HeldFolder::make_or_take_empty(c.path, kMode, error);
        EXPECT_EQ(error, c.take_error) << c.path;
        EXPECT_EQ(held.valid(), c.take_error == 0) << c.path;
        EXPECT_EQ(held.made(), c.made) << c.path;
        if (c.made) {
            struct stat st {};
            ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
            const mode_t mask = ::umask(0);
            ::umask(mask);
            EXPECT_EQ(st.st_mode & 07777, kMode & ~mask) << c.path;
            held.remove();
        }
        HeldFolder made = HeldFolder::make(c.path, kMode, error);
        EXPECT_EQ(error, c.make_error) << c.path;
        made.remove();
    }
    EXPECT_TRUE(fs::is_empty(at("empty")));
}

TEST_F(HeldFolders, StillNamedOnlyWhileItsPathLeadsToIt) {
    int error = 0;
    HeldFolder held = HeldFolder::make(at("out"), kMode, error);
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(held.still_named());
    swap_for_link("out");
    EXPECT_FALSE(held.still_named());
    fs::remove(at("out"));
    fs::rename(at("moved"), at("out"));
    EXPECT_TRUE(held.still_named());
}

// Every form of a path that names a folder is walked again as it was written: a path with no
// last name of its own ("out/.", "out/./", "out/../out/."), trailing slashes, and a relative path
// from the folder it was first walked from.
TEST_F(HeldFolders, StillNamedWhateverFormItsPathHas) {
    struct Case {
        const char* path;  // below the fixture, or relative to it when `relative`
        bool relative;
    };
    const Case cases[] = {
        {"out/.", false}, {"out/./", false}, {"out//", false}, {"out/../out/.", false},
        {"out", true},    {"out/.", true},   {"./out/", true},
    };
    const fs::path before = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.relative ? " (relative)" : ""));
        fs::create_directories(at("out"));
        fs::current_path(root_);
        int error = -1;
        HeldFolder held = HeldFolder::make_or_take_empty(c.relative ? c.path : at(c.path), kMode, error);
        // The working folder is elsewhere by the time the path is checked again.
        fs::current_path(before);
        ASSERT_TRUE(held.valid()) << error;
        EXPECT_TRUE(held.still_named());
        // Another folder, and a user's link to the folder itself, put where the folder was.
        fs::rename(at("out"), at("moved"));
        fs::create_directories(at("out"));
        EXPECT_FALSE(held.still_named());
        fs::remove(at("out"));
        fs::create_directory_symlink(at("moved"), at("out"));
        ASSERT_EQ(::lchown(at("out").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(held.still_named());
        fs::remove(at("out"));
        fs::rename(at("moved"), at("out"));
        EXPECT_TRUE(held.still_named());
        held = HeldFolder();
        fs::remove_all(at("out"));
    }
}

// The removal goes through the descriptor: what the folder held goes wherever it was moved, the
// link in its place and the folder the link leads to stay.
TEST_F(HeldFolders, RemovalOfAMovedFolderLeavesWhatStandsAtItsPath) {
    int error = 0;
    HeldFolder held = HeldFolder::make(at("out"), kMode, error);
    ASSERT_TRUE(held.valid());
    write(at("out/extracted"));
    fs::create_directories(at("out/sub/deeper"));
    swap_for_link("out");
    const TreeRemoval removal = held.remove();
    EXPECT_EQ(removal.error, ENOENT);
    EXPECT_FALSE(held.valid());
    EXPECT_TRUE(fs::is_symlink(at("out")));
    EXPECT_TRUE(fs::exists(victim() + "/kept.txt"));
    EXPECT_TRUE(fs::is_empty(at("moved")));
}

TEST_F(HeldFolders, MadeFolderGoesAndATakenOneStays) {
    int error = 0;
    HeldFolder made = HeldFolder::make_or_take_empty(at("made"), kMode, error);
    write(at("made/file"));
    EXPECT_TRUE(made.remove().removed());
    EXPECT_FALSE(fs::exists(at("made")));

    fs::create_directories(at("given"));
    HeldFolder given = HeldFolder::make_or_take_empty(at("given"), kMode, error);
    ASSERT_TRUE(given.valid());
    write(at("given/file"));
    fs::create_directories(at("given/sub"));
    swap_for_link("given");
    EXPECT_TRUE(given.empty().removed());
    EXPECT_TRUE(fs::is_empty(at("moved")));
    EXPECT_TRUE(fs::exists(victim() + "/kept.txt"));
    EXPECT_TRUE(given.remove().removed());
    EXPECT_TRUE(fs::is_directory(at("moved")));
}

// Two folders of two file systems can have one inode number (fresh tmpfs mounts hand out small
// ones): a folder of another file system mounted where the held folder stood is not the folder
// held, though its inode number is the held one's. The mounts are made in a child's own mount
// namespace.
TEST_F(HeldFolders, AFolderOfAnotherFileSystemWithTheSameInodeNumberIsNotTheOneHeld) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    constexpr int kCannotArrange = 77;
    constexpr int kFoldersTried = 64;
    const std::string first = at("first");
    const std::string second = at("second");
    fs::create_directories(first);
    fs::create_directories(second);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vk-first", first.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("vk-second", second.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            ::_exit(kCannotArrange);
        }
        int error = 0;
        HeldFolder held = HeldFolder::make(first + "/out", kMode, error);
        struct stat held_st {};
        if (!held.valid() || !held.still_named() || ::fstat(held.fd(), &held_st) != 0) ::_exit(1);
        // A folder of the second file system with the held folder's inode number.
        std::string twin;
        for (int i = 0; i < kFoldersTried && twin.empty(); ++i) {
            const std::string folder = second + "/f" + std::to_string(i);
            struct stat st {};
            if (::mkdir(folder.c_str(), kMode) != 0 || ::stat(folder.c_str(), &st) != 0) ::_exit(1);
            if (st.st_ino == held_st.st_ino) twin = folder;
        }
        if (twin.empty()) ::_exit(kCannotArrange);
        if (::mount(twin.c_str(), (first + "/out").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(kCannotArrange);
        ::_exit(held.still_named() ? 2 : 0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {}
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotArrange) GTEST_SKIP() << "two tmpfs mounts with equal inode numbers";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vk
