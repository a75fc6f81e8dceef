// Removing a folder tree on real folders: everything below it goes and nothing beside it, even
// when a folder is moved away during the walk; a file that cannot go is reported with its own
// error; any depth is removed with a bounded number of descriptors, none of them inheritable;
// what is mounted on the folder or in it, or may be, stays whole where it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "files/mount_id.h"
#include "files/remove_tree_with.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/files/tree_walk.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Deeper than the folders the removal holds open at once.
constexpr int kDeepLevels = 300;
// Held beside the walk's folders: the folder that holds the top, the top, and the folder being
// entered.
constexpr std::size_t kHeldBesideTheWalk = 3;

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
        set_walk_seams(WalkSeams{});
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
    EXPECT_LE(most_held, kMaxHeldLevels + kHeldBesideTheWalk);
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

// The entry of a folder held open is removed in that folder, though the folder's path names
// another one by then (moved away, a link to a folder beside the tree in its place); a name that
// is no single entry of the folder is refused.
TEST_F(RemoveTree, EntryOfAHeldFolderIsRemovedThereWhateverItsPathNamesLater) {
    write(tree() + "/beside-folder/own.txt", "own");
    const UniqueFd held = open_folder_path(tree());
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::rename(tree().c_str(), (root_ + "/moved").c_str()), 0);
    fs::create_directory_symlink(outside(), tree());

    const TreeRemoval removal = remove_folder_tree_at(held.get(), "beside-folder", tree() + "/beside-folder");
    EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
    EXPECT_FALSE(fs::exists(root_ + "/moved/beside-folder"));
    expect_outside_untouched();

    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(remove_folder_tree_at(held.get(), name, tree()).error, EINVAL) << name;
    }
    expect_outside_untouched();
}

// Folders on different kinds of file system (the root, /tmp, /proc, /dev): every way to learn a folder's mount that
// tells agrees with the others, and the one the removal asks tells on each; where one way is not offered (no file
// handles on /proc, on overlayfs), another stands in. The root and /proc are different mounts.
TEST(MountId, SourcesAgreeWhereTheyTellAndOneTellsOnEveryFileSystem) {
    for (const char* folder : {"/", "/tmp", "/proc", "/dev"}) {
        const UniqueFd fd = open_folder_path(folder);
        ASSERT_TRUE(fd.valid()) << folder;
        const int told[] = {mount_id_from_statx(fd.get()), mount_id_from_handle(fd.get()),
                            mount_id_from_proc(fd.get())};
        const int mount = mount_id_of(fd.get());
        EXPECT_GE(mount, 0) << folder;
        // /proc tells on every file system: it stands in wherever the others cannot.
        EXPECT_GE(told[2], 0) << folder;
        for (const int id : told) {
            if (id >= 0) {
                EXPECT_EQ(id, mount) << folder;
            }
        }
    }
    const UniqueFd root = open_folder_path("/");
    const UniqueFd proc = open_folder_path("/proc");
    ASSERT_TRUE(root.valid() && proc.valid());
    EXPECT_NE(mount_id_of(root.get()), mount_id_of(proc.get()));
}

// Every entry below `folder`, as "path" for a folder and "path=content" for a file, sorted.
std::vector<std::string> entries_below(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) {
            entries.push_back(path);
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            entries.push_back(path + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// "d/d/.../d" of `levels` folders ("" for none).
std::string chain(int levels) {
    std::string path;
    for (int level = 0; level < levels; ++level) path += level == 0 ? "d" : "/d";
    return path;
}

// The folders on the way to `path` and `path` itself: "a", "a/b", "a/b/c".
std::vector<std::string> folders_to(const std::string& path) {
    std::vector<std::string> folders;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        folders.push_back(path.substr(0, slash));
    }
    folders.push_back(path);
    return folders;
}

// A file that must stay (immutable) is reported with its own error, EPERM, and everything else
// still goes, at any depth: deeper than the folders the walk holds at once, every folder on the
// way to the file stays at its own path and nothing is moved anywhere.
TEST_F(RemoveTree, ImmutableFileIsReportedWithItsOwnError) {
    // The text names the file as it is: the line that shows it escapes it once.
    for (const std::string& folder : {std::string("sub\\\xe9"), chain(static_cast<int>(kMaxHeldLevels) + 30)}) {
        SCOPED_TRACE(folder.rfind("sub", 0) == 0 ? "shallow" : "deep");
        const std::string locked = tree() + "/" + folder + "/locked.bin";
        write(locked, "kept");
        write(tree() + "/" + folder + "/free.txt", "goes");
        write(tree() + "/" + chain(static_cast<int>(kMaxHeldLevels) / 2) + "/beside.txt", "goes");
        write(tree() + "/other/" + chain(static_cast<int>(kMaxHeldLevels) + 10) + "/free.txt", "goes");
        if (!set_immutable(locked, true)) GTEST_SKIP() << "no immutable attribute here: " << errno_text(errno);
        immutable_.push_back(locked);

        const TreeRemoval removal = remove_folder_tree(tree());

        EXPECT_EQ(removal.error, EPERM) << errno_text(removal.error);
        EXPECT_EQ(removal.failed_entry, locked);
        EXPECT_TRUE(removal.mount_points.empty());
        EXPECT_EQ(removal_failure_text(removal), locked + ": " + errno_text(EPERM));
        EXPECT_EQ(read(locked), "kept");
        std::vector<std::string> expected = folders_to(folder);
        expected.push_back(folder + "/locked.bin=kept");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries_below(tree()), expected);
        expect_outside_untouched();
        set_immutable(locked, false);
        immutable_.clear();
        fs::remove_all(tree());
        fs::create_directories(tree());
    }
}

// A folder of the listing that a link or a file replaces before the walk enters it (as the
// listing tells it, or as the walk looks at it where the listing tells no type): the link or
// the file is removed by its name, and nothing the links lead to is entered. One that is gone
// by then is no failure.
TEST_F(RemoveTree, FolderReplacedBeforeItIsEnteredIsRemovedByItsName) {
    constexpr int kFolders = 8;
    for (const bool types_hidden : {false, true}) {
        SCOPED_TRACE(types_hidden ? "types hidden" : "types listed");
        for (int index = 0; index < kFolders; ++index) {
            write(tree() + "/a/s" + std::to_string(index) + "/own.txt", "goes");
        }
        fs::create_directories(root_ + "/aside");
        set_walk_seams(WalkSeams{types_hidden, nullptr});
        std::string first;
        std::vector<std::string> aside;
        const TreeRemoval removal = remove_folder_tree(tree(), [&](const std::string& folder) {
            if (folder.rfind("a/s", 0) != 0 || !first.empty()) return;
            // The first folder of "a" entered: every other one is replaced before it is reached.
            first = folder;
            for (int index = 0; index < kFolders; ++index) {
                const std::string name = "s" + std::to_string(index);
                if ("a/" + name == folder) continue;
                const std::string at = tree() + "/a/" + name;
                fs::rename(at, root_ + "/aside/" + name);
                aside.push_back(name);
                switch (index % 4) {
                    case 0: fs::create_directory_symlink(outside(), at); break;
                    case 1: fs::create_directory_symlink(root_ + "/aside/" + name, at); break;
                    case 2: write(at, "file in a folder's place"); break;
                    default: break;  // gone
                }
            }
        });
        set_walk_seams(WalkSeams{});

        EXPECT_FALSE(first.empty());
        EXPECT_TRUE(removal.removed()) << removal_failure_text(removal);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree())));
        expect_outside_untouched();
        EXPECT_EQ(aside.size(), static_cast<std::size_t>(kFolders - 1));
        for (const std::string& name : aside) EXPECT_EQ(read(root_ + "/aside/" + name + "/own.txt"), "goes") << name;
        fs::remove_all(root_ + "/aside");
        fs::create_directories(tree());
    }
}

// Deeper than the folders the walk holds, a folder above them is moved beside the tree: on the
// way back up the walk does not find the folder it let go of, and the removal ends there with
// ESTALE, named with that folder's path, rather than go on where the folder was moved to.
TEST_F(RemoveTree, FolderMovedAwayAboveTheHeldOnesEndsTheRemovalWhereItWas) {
    const std::string deepest = chain(static_cast<int>(kMaxHeldLevels) + 10);
    write(tree() + "/" + deepest + "/file.txt", "goes");
    write(tree() + "/" + chain(6) + "/beside.txt", "stays or goes");
    bool moved = false;
    const TreeRemoval removal = remove_folder_tree(tree(), [&](const std::string& folder) {
        if (folder != deepest) return;
        ASSERT_EQ(::rename((tree() + "/" + chain(7)).c_str(), (outside() + "/moved").c_str()), 0);
        moved = true;
    });

    ASSERT_TRUE(moved);
    EXPECT_EQ(removal.error, ESTALE) << removal_failure_text(removal);
    EXPECT_EQ(removal.failed_entry, tree() + "/" + chain(6));
    EXPECT_TRUE(fs::is_directory(tree() + "/" + chain(6)));
    EXPECT_TRUE(fs::is_directory(outside() + "/moved"));
    expect_outside_untouched();
}

const char kUnknownMountText[] =
    " may be a mount point (the system tells no mount ids here): not entered, it stays with everything in it";

// Where the system does not tell a folder's mount, the removal cannot see whether a file
// system is mounted there: the folder stays whole, at its own path, and the text says why. At
// any depth, also deeper than the folders the walk holds at once: the folders on the way stay
// as they were. What is beside them goes.
TEST_F(RemoveTree, FolderWithoutMountIdStaysWholeAtItsOwnPath) {
    struct Case {
        int depth;  // of the folder whose mount is not told
    };
    for (const Case c : {Case{1}, Case{40}, Case{100}, Case{200}}) {
        SCOPED_TRACE(c.depth);
        const std::string kept = c.depth == 1 ? "unknown" : chain(c.depth - 1) + "/unknown";
        write(tree() + "/" + kept + "/inside/file.txt", "kept");
        write(tree() + "/" + chain(c.depth + 40) + "/below.txt", "goes");
        write(tree() + "/" + chain(c.depth / 2) + "/beside.txt", "goes");
        write(tree() + "/other/" + chain(150) + "/file.txt", "goes");
        struct stat unknown {};
        ASSERT_EQ(::stat((tree() + "/" + kept).c_str(), &unknown), 0);

        const TreeRemoval removal = remove_folder_tree_with(tree(), [&](int fd) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 && st.st_ino == unknown.st_ino ? -1 : mount_id_of(fd);
        });

        EXPECT_EQ(removal.unknown_mounts, std::vector<std::string>{tree() + "/" + kept});
        EXPECT_TRUE(removal.mount_points.empty());
        EXPECT_EQ(removal.error, 0) << removal_failure_text(removal);
        EXPECT_EQ(removal_failure_text(removal), tree() + "/" + kept + kUnknownMountText);
        std::vector<std::string> expected = folders_to(kept);
        expected.push_back(kept + "/inside");
        expected.push_back(kept + "/inside/file.txt=kept");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries_below(tree()), expected);
        expect_outside_untouched();
        fs::remove_all(tree());
        fs::create_directories(tree());
    }
}

// Where the system tells no mount ids at all, whether the top itself is mounted on the folder
// that holds it cannot be told: nothing of it is removed, and the text says why.
TEST_F(RemoveTree, TopWithoutMountIdsStaysWhole) {
    write(tree() + "/file.txt", "kept");
    write(tree() + "/a/b.txt", "kept");
    const TreeRemoval removal = remove_folder_tree_with(tree(), [](int) { return -1; });
    EXPECT_FALSE(removal.removed());
    EXPECT_EQ(removal_failure_text(removal), tree() + kUnknownMountText);
    EXPECT_EQ(entries_below(tree()), (std::vector<std::string>{"a", "a/b.txt=kept", "file.txt=kept"}));
}

// A removal in a mount namespace of its own (as root): the text of what it left and what is
// below the fixture's folder afterwards, seen from inside (the mounts end with the namespace).
struct MountedRemoval {
    std::string text;
    std::vector<std::string> tree;
    std::vector<std::string> source;
};

const char kMountedText[] = " is a mount point: not entered, it stays with everything mounted there";

// Runs `mount` and then the removal of `tree` in a child with a mount namespace of its own.
MountedRemoval remove_with_mounts(const std::string& tree, const std::string& source,
                                  const std::function<bool()>& mount) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        read_end.reset();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mount()) {
            ::_exit(3);
        }
        std::string report = removal_failure_text(remove_folder_tree(tree)) + "\n";
        if (fs::exists(tree)) {
            for (const std::string& entry : entries_below(tree)) report += entry + "\n";
        }
        report += "--\n";
        for (const std::string& entry : entries_below(source)) report += entry + "\n";
        ::_exit(write_all(write_end.get(), report) ? 0 : 4);
    }
    write_end.reset();
    std::string report;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    MountedRemoval seen;
    std::istringstream lines(report);
    std::getline(lines, seen.text);
    std::vector<std::string>* into = &seen.tree;
    for (std::string line; std::getline(lines, line);) {
        if (line == "--") {
            into = &seen.source;
        } else {
            into->push_back(line);
        }
    }
    return seen;
}

bool mount_tmpfs(const std::string& at) { return ::mount("vk-test-tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0; }
bool mount_bind(const std::string& from, const std::string& at) {
    return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A file system mounted on the folder to remove (a tmpfs; a folder of the same file system
// bound there, which only the mount ids tell apart), or bound deep inside it, deeper than the
// folders the walk holds at once: what is mounted stays whole, the mount point is named with
// its own path, and the folders on the way to it stay where they were.
TEST_F(RemoveTree, MountedFoldersStayWholeAndNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::string source = outside() + "/source";
    write(source + "/d/source.txt", "source");
    const std::string deep = chain(100) + "/mount";
    struct Case {
        const char* name;
        std::function<bool()> mount;
        std::string mount_point;  // below the tree ("" for the tree itself)
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"tmpfs_on_the_top",
         [&] {
             if (!mount_tmpfs(tree())) return false;
             write(tree() + "/d/tmpfs.txt", "tmpfs");
             return true;
         },
         "",
         {"d", "d/tmpfs.txt=tmpfs"}},
        {"bind_on_the_top", [&] { return mount_bind(source, tree()); }, "", {"d", "d/source.txt=source"}},
        {"bind_deep_inside",
         [&] {
             fs::create_directories(tree() + "/" + deep);
             write(tree() + "/" + chain(120) + "/beside.txt", "goes");
             write(tree() + "/" + chain(50) + "/beside.txt", "goes");
             return mount_bind(source, tree() + "/" + deep);
         },
         deep,
         [&] {
             std::vector<std::string> left = folders_to(deep);
             left.push_back(deep + "/d");
             left.push_back(deep + "/d/source.txt=source");
             return left;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MountedRemoval seen = remove_with_mounts(tree(), source, c.mount);
        const std::string mount_point = c.mount_point.empty() ? tree() : tree() + "/" + c.mount_point;
        EXPECT_EQ(seen.text, mount_point + kMountedText);
        std::vector<std::string> left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(seen.tree, left);
        EXPECT_EQ(seen.source, (std::vector<std::string>{"d", "d/source.txt=source"}));
        expect_outside_untouched();
        fs::remove_all(tree());
        fs::create_directories(tree());
    }
}

}  // namespace
}  // namespace vk
