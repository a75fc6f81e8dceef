// The one walk of a folder tree: what it tells of each entry, whatever the listing tells, and
// that the folders it opens again on the way back up are the ones it left.
#include "vk_common_utility/files/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vk_common_utility/files/folder_walk.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

// Notes every entry with its kind ("F" folder, "f" file, "l" link, "o" other) and the folders
// left, and enters every folder.
class Recorder : public TreeVisitor {
public:
    int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter, UniqueFd&) override {
        static const char* const kKinds[] = {"F", "f", "l", "o"};
        seen.push_back(std::string(kKinds[static_cast<int>(kind)]) + " " + at.path_of(name) + " @" +
                       std::to_string(at.depth));
        enter = kind == EntryKind::Folder;
        return 0;
    }
    int left(const WalkFolder& at, const std::string& name) override {
        left_folders.push_back(at.path_of(name));
        return 0;
    }
    std::vector<std::string> seen;
    std::vector<std::string> left_folders;
};

class TreeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_tree_walk_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
    }
    void TearDown() override {
        set_walk_seams(WalkSeams{});
        fs::remove_all(root_);
    }
    void write(const std::string& path) const {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << path;
    }
    UniqueFd top() const { return UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

    fs::path root_;
};

// A folder is listed whole from its start however often its descriptor was listed before (the
// build folder lists the folder it holds once to check it and again to publish it), with each
// entry's kind where the listing tells it.
TEST_F(TreeWalk, AFolderIsListedWholeEachTimeItsDescriptorIsListed) {
    write("a");
    write("d/b");
    const UniqueFd folder = top();
    ASSERT_TRUE(folder.valid());
    for (int round = 0; round < 3; ++round) {
        std::vector<FolderEntry> entries;
        ASSERT_EQ(list_folder_entries(folder.get(), entries), 0);
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& x, const FolderEntry& y) { return x.name < y.name; });
        ASSERT_EQ(entries.size(), 2U) << "round " << round;
        EXPECT_EQ(entries[0].name, "a");
        EXPECT_EQ(entries[1].name, "d");
        EXPECT_EQ(entries[1].type, DT_DIR);
        std::vector<std::string> names;
        ASSERT_EQ(list_folder(folder.get(), names), 0);
        EXPECT_EQ(names.size(), 2U) << "round " << round;
    }
}

// On a file system whose listing tells no type, every entry is looked at: folders are entered
// and links are links, as where the listing tells them.
TEST_F(TreeWalk, EntriesAreTheSameWhenTheListingTellsNoType) {
    write("file");
    write("sub/inner/deep");
    fs::create_symlink("../file", root_ / "sub/link");
    fs::create_directory_symlink("sub", root_ / "folder-link");
    ASSERT_EQ(::mkfifo((root_ / "sub/fifo").c_str(), 0600), 0);
    std::vector<std::string> expected = {"F sub @0",         "f file @0",        "l folder-link @0",
                                         "F sub/inner @1",   "l sub/link @1",    "o sub/fifo @1",
                                         "f sub/inner/deep @2"};
    std::sort(expected.begin(), expected.end());
    for (const bool hidden : {false, true}) {
        set_walk_seams(WalkSeams{hidden, nullptr});
        Recorder recorder;
        const WalkFailure failure = walk_tree(top().get(), -1, recorder);
        EXPECT_EQ(failure.error, 0) << failure.at;
        std::sort(recorder.seen.begin(), recorder.seen.end());
        EXPECT_EQ(recorder.seen, expected) << (hidden ? "types hidden" : "types listed");
        std::sort(recorder.left_folders.begin(), recorder.left_folders.end());
        EXPECT_EQ(recorder.left_folders, (std::vector<std::string>{"sub", "sub/inner"}));
    }
}

// Deeper than the folders it holds, the walk lets go of the highest ones and opens them again as
// ".." on the way back up. A folder moved away meanwhile leads ".." elsewhere: the walk ends there
// rather than go on in a folder it never entered.
TEST_F(TreeWalk, FolderOpenedAgainOnTheWayUpMustBeTheOneItLeft) {
    constexpr std::size_t kDepth = kMaxHeldLevels + 10;
    std::string deep = "tree/";
    for (std::size_t i = 1; i <= kDepth; ++i) deep += "d" + std::to_string(i) + "/";
    write(deep + "file");
    write("tree/d1/d2/d3/d4/d5/d6/beside");
    write("elsewhere/not-in-the-tree");
    const std::string moved = "tree/d1/d2/d3/d4/d5/d6/d7";
    const std::string deepest = deep.substr(std::string("tree/").size(), deep.size() - 1 - std::string("tree/").size());
    const UniqueFd tree(::open((root_ / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // Without a move, the whole tree is walked with the folders let go and opened again.
    Recorder whole;
    EXPECT_EQ(walk_tree(tree.get(), -1, whole).error, 0);
    EXPECT_EQ(std::count(whole.seen.begin(), whole.seen.end(), "f " + deepest + "/file @" + std::to_string(kDepth)),
              1);
    EXPECT_EQ(std::count(whole.seen.begin(), whole.seen.end(), "f d1/d2/d3/d4/d5/d6/beside @6"), 1);

    set_walk_seams(WalkSeams{false, [&](const std::string& path) {
                                 if (path == deepest) fs::rename(root_ / moved, root_ / "elsewhere/d7");
                             }});
    Recorder recorder;
    const WalkFailure failure = walk_tree(tree.get(), -1, recorder);
    EXPECT_EQ(failure.error, ESTALE);
    EXPECT_EQ(failure.at, "d1/d2/d3/d4/d5/d6");
    for (const std::string& seen : recorder.seen) {
        EXPECT_EQ(seen.find("not-in-the-tree"), std::string::npos) << seen;
    }
}

// A folder whose listing fails deeper than the folders the walk holds (its descriptor made a
// file's by the visitor, as a failing disk would): the visitor is told, and where it passes
// over the folder the walk goes on above it with every folder it let go opened again; else the
// walk ends there with that error.
TEST_F(TreeWalk, FolderThatCannotBeListedIsPassedOverOrEndsTheWalk) {
    constexpr std::size_t kFailing = kMaxHeldLevels + 2;
    std::string failing;
    for (std::size_t i = 1; i <= kFailing; ++i) failing += (i == 1 ? "d" : "/d") + std::to_string(i);
    write(failing + "/d" + std::to_string(kFailing + 1) + "/never-seen");
    const std::string above = failing.substr(0, failing.rfind('/'));
    write(above + "/beside");
    write("top-file");

    // Lists the folder `failing` from a descriptor that is no folder's.
    class Failing : public Recorder {
    public:
        Failing(std::string failing, bool pass_over) : failing_(std::move(failing)), pass_over_(pass_over) {}
        int opened(const WalkFolder& at, const std::string& name, int folder, bool&) override {
            if (at.path_of(name) != failing_) return 0;
            const UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            return file.valid() && ::dup3(file.get(), folder, O_CLOEXEC) == folder ? 0 : errno;
        }
        int unentered(const WalkFolder& at, const std::string& name, int error) override {
            unentered_folders.push_back(at.path_of(name) + " " + std::to_string(error));
            return pass_over_ ? 0 : error;
        }
        std::vector<std::string> unentered_folders;

    private:
        std::string failing_;
        bool pass_over_;
    };

    for (const bool pass_over : {true, false}) {
        SCOPED_TRACE(pass_over ? "passed over" : "ends the walk");
        Failing recorder(failing, pass_over);
        const WalkFailure failure = walk_tree(top().get(), -1, recorder);
        EXPECT_EQ(recorder.unentered_folders, std::vector<std::string>{failing + " " + std::to_string(ENOTDIR)});
        for (const std::string& seen : recorder.seen) EXPECT_EQ(seen.find("never-seen"), std::string::npos) << seen;
        if (!pass_over) {
            EXPECT_EQ(failure.error, ENOTDIR);
            EXPECT_EQ(failure.at, failing);
            continue;
        }
        EXPECT_EQ(failure.error, 0) << failure.at;
        EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(),
                             "f " + above + "/beside @" + std::to_string(kFailing - 1)),
                  1);
        EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(), "f top-file @0"), 1);
        // Every folder above the failing one is left once, at its own path; the failing one is not.
        std::vector<std::string> expected;
        for (std::string path = above;; path = path.substr(0, path.rfind('/'))) {
            expected.push_back(path);
            if (path.find('/') == std::string::npos) break;
        }
        EXPECT_EQ(recorder.left_folders, expected);
    }
}

// Any depth with a bounded number of descriptors, a companion beside each folder included.
TEST_F(TreeWalk, AnyDepthWithABoundedNumberOfDescriptors) {
    constexpr int kDepth = 600;
    constexpr rlim_t kOpenFiles = 180;
    std::string deep;
    for (int i = 0; i < kDepth; ++i) deep += "a/";
    write(deep + "f");
    fs::create_directories(root_ / "companion");

    // Enters every folder with a companion made beside it.
    class WithCompanion : public Recorder {
    public:
        int entry(const WalkFolder& at, const std::string& name, EntryKind kind, bool& enter,
                  UniqueFd& companion) override {
            (void)Recorder::entry(at, name, kind, enter, companion);
            if (kind != EntryKind::Folder || name == "companion") {
                enter = false;
                return 0;
            }
            if (::mkdirat(at.companion, name.c_str(), 0700) != 0) return errno;
            companion = UniqueFd(::openat(at.companion, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return companion.valid() ? 0 : errno;
        }
    } recorder;
    const UniqueFd companion(::open((root_ / "companion").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    tight.rlim_cur = kOpenFiles;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const WalkFailure failure = walk_tree(top().get(), companion.get(), recorder);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(failure.error, 0) << failure.at;
    EXPECT_EQ(std::count(recorder.seen.begin(), recorder.seen.end(), "f " + deep + "f @" + std::to_string(kDepth)), 1);
    EXPECT_TRUE(fs::is_directory(root_ / "companion" / deep));
}

}  // namespace
}  // namespace vk
