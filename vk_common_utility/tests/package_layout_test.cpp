// The package layout: where an entry stands once created and moved, and the moves and copies
// on real folders, which never follow a link and never replace a file or link.
#include "vk_common_utility/layout/package_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vk {
namespace {

namespace fs = std::filesystem;

// Each case gives the created path and every place the moves can put it, with the created path
// first. An entry counts as moved exactly when its list holds more than one place.
TEST(PackageLayout, PlacesFollowEveryOrderOfTheMoves) {
    struct Case {
        const char* created;
        std::vector<std::string> places;
    };
    const Case cases[] = {
        {"bin/tool", {"bin/tool"}},
        {"l64", {"l64"}},
        {"l64x/plugin", {"l64x/plugin"}},
        {"sub/l64/plugin", {"sub/l64/plugin"}},
        {"l64/plugin", {"l64/plugin", "plugin"}},
        {"payload/fw.bin", {"payload/fw.bin", "fw.bin"}},
        {"updaterollback/UpdRollBack", {"updaterollback/UpdRollBack", "UpdRollBack"}},
        // The update moves l64 first, then the payload.
        {"l64/payload/fw.bin", {"l64/payload/fw.bin", "payload/fw.bin", "fw.bin"}},
        // "--urb" places the payload first, then moves l64.
        {"payload/l64/plugin", {"payload/l64/plugin", "l64/plugin", "plugin"}},
        // Moved once: the l64 inside l64 ends where l64 was.
        {"l64/l64/plugin", {"l64/l64/plugin", "l64/plugin"}},
        {"l64/updaterollback/UpdRollBack",
         {"l64/updaterollback/UpdRollBack", "updaterollback/UpdRollBack", "UpdRollBack"}},
        {"updaterollback/payload/x", {"updaterollback/payload/x", "payload/x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout::places(c.created), c.places) << c.created;
        // is_moved is checked against the length of the places list, so the two functions must
        // agree on every case.
        EXPECT_EQ(layout::is_moved(c.created), c.places.size() > 1) << c.created;
    }
    // shallowest_place is the last of the places. For "l64/payload/deep/fw.bin", moving l64 gives
    // "payload/deep/fw.bin", and moving the payload then gives "deep/fw.bin".
    EXPECT_EQ(layout::shallowest_place("l64/l64/plugin"), "l64/plugin");
    EXPECT_EQ(layout::shallowest_place("l64/payload/deep/fw.bin"), "deep/fw.bin");
    // created_path drops "." components and repeated slashes, so "./" becomes the empty path.
    EXPECT_EQ(layout::created_path(".//l64/./payload//fw.bin"), "l64/payload/fw.bin");
    EXPECT_EQ(layout::created_path("./"), "");
}

// A moved folder's namesake directly inside it, at any place the moves give an entry: the move
// would merge it into the folder being moved, so the layout says where it is and refuses it.
TEST(PackageLayout, PlaceInAMovedFoldersOwnNamesake) {
    // An empty place means the created path never lands directly inside a moved folder's namesake.
    struct Case {
        const char* created;
        const char* place;  // "" for none
    };
    const Case cases[] = {
        {"l64/l64/l64/x", "l64/l64/l64/x"},
        {"l64/l64", "l64/l64"},
        {"updaterollback/updaterollback/a/l", "updaterollback/updaterollback/a/l"},
        {"payload/payload/fw.bin", "payload/payload/fw.bin"},
        // Only once "l64" is moved up does the payload hold its namesake.
        {"l64/payload/payload/fw.bin", "payload/payload/fw.bin"},
        {"payload/updaterollback/updaterollback/x", "updaterollback/updaterollback/x"},
        // A namesake deeper down, another moved folder inside, or a folder not moved: no move
        // takes one folder for the other.
        {"l64/a/l64/x", ""},
        {"l64/payload/x", ""},
        {"payload/l64/x", ""},
        {"sub/sub/x", ""},
        {"a/l64/l64/x", ""},
        {"l64", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(layout::place_in_own_namesake(c.created), c.place) << c.created;
}

// Each test gets a fresh folder holding "top", where every move, copy and listing happens, and
// "outside", which links may point to. expect_outside_untouched proves that nothing reached
// through a link was changed.
class LayoutMoves : public ::testing::Test {
protected:
    void SetUp() override {
        // The template is a writable array because mkdtemp replaces the trailing XXXXXX in place.
        char folder[] = "/tmp/vk_layout_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        fs::create_directories(top_path());
        write("outside/secret", "secret");
        write("outside/dir/inner", "inner");
    }
    // std::filesystem::remove_all removes links as links, so the cleanup does not reach into
    // "outside" through them.
    void TearDown() override { fs::remove_all(root_); }

    fs::path top_path() const { return root_ / "top"; }
    // Parent folders are made first. The temporary stream writes the content and closes when the
    // statement ends.
    void write(const std::string& path, const std::string& content) const {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path, std::ios::binary) << content;
    }
    std::string read(const std::string& path) const {
        std::ifstream in(root_ / path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // symlink_status does not follow the last name, so a link counts as present even when it
    // dangles or leads outside.
    bool has(const std::string& path) const { return fs::exists(fs::symlink_status(root_ / path)); }
    void expect_outside_untouched() const {
        EXPECT_EQ(read("outside/secret"), "secret");
        EXPECT_EQ(read("outside/dir/inner"), "inner");
        std::vector<std::string> names;
        // The sorted list of every name below "outside" must stay exactly these three. A file
        // created through a link, such as a planted one, would add a name and fail the check.
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "outside")) {
            names.push_back(entry.path().lexically_relative(root_ / "outside").string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dir", "dir/inner", "secret"}));
    }
    // The moves of `folder`, by entry name.
    std::vector<layout::EntryMove> raise(std::string_view folder, int expected = 0) const {
        const UniqueFd top = layout::open_top(top_path().string());
        std::vector<layout::EntryMove> moves;
        EXPECT_EQ(layout::raise_folder(top.get(), folder, moves), expected) << folder;
        std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return moves;
    }

    fs::path root_;
};

TEST_F(LayoutMoves, RaisingMergesFoldersAndNeverReplacesAFileOrLink) {
    write("top/l64/plugin", "plugin");
    write("top/l64/merge/new.txt", "new");
    write("top/l64/merge/deeper/more.txt", "more");
    write("top/merge/kept.txt", "kept");
    // An existing "merge/deeper" on top forces the merge to enter a folder that is already there
    // instead of renaming over it.
    fs::create_directories(top_path() / "merge/deeper");
    write("top/l64/package.xml", "from l64");
    write("top/package.xml", "from the top");
    write("top/l64/linked", "from l64");
    // A link already stands at top/linked, so l64/linked must be refused rather than replacing it.
    fs::create_symlink("package.xml", top_path() / "linked");
    write("top/l64/nested/same.txt", "from l64");
    write("top/nested/same.txt", "from the top");
    const std::vector<layout::EntryMove> moves = raise("l64");
    // The five entries in sorted order are linked, merge, nested, package.xml and plugin.
    ASSERT_EQ(moves.size(), 5u);
    EXPECT_EQ(moves[0].name, "linked");
    EXPECT_EQ(moves[0].error, EEXIST);
    EXPECT_EQ(moves[1].name, "merge");
    EXPECT_TRUE(moves[1].folder);
    EXPECT_EQ(moves[1].error, 0);
    EXPECT_EQ(moves[2].name, "nested");
    EXPECT_EQ(moves[2].error, EEXIST);
    // failed_at is the path inside the merged folder where a clash stopped the merge, because
    // "same.txt" exists on both sides.
    EXPECT_EQ(moves[2].failed_at, "nested/same.txt");
    EXPECT_EQ(moves[3].name, "package.xml");
    EXPECT_EQ(moves[3].error, EEXIST);
    EXPECT_EQ(moves[4].name, "plugin");
    EXPECT_EQ(moves[4].error, 0);
    EXPECT_EQ(read("top/plugin"), "plugin");
    EXPECT_EQ(read("top/merge/new.txt"), "new");
    EXPECT_EQ(read("top/merge/deeper/more.txt"), "more");
    EXPECT_EQ(read("top/merge/kept.txt"), "kept");
    // The merged folder leaves l64 once everything in it has moved, while refused entries stay in
    // l64.
    EXPECT_FALSE(has("top/l64/merge"));
    EXPECT_EQ(read("top/package.xml"), "from the top");
    EXPECT_EQ(read("top/l64/package.xml"), "from l64");
    EXPECT_TRUE(fs::is_symlink(top_path() / "linked"));
    EXPECT_EQ(read("top/nested/same.txt"), "from the top");
    EXPECT_EQ(read("top/l64/nested/same.txt"), "from l64");
}

// The inner l64 is merged into the folder that holds it, so its contents end one level up, inside
// the outer l64.
TEST_F(LayoutMoves, RaisingTheFolderInsideItselfMergesItIntoItself) {
    write("top/l64/l64/plugin", "plugin");
    raise("l64");
    EXPECT_EQ(read("top/l64/plugin"), "plugin");
    EXPECT_FALSE(has("top/l64/l64"));
}

TEST_F(LayoutMoves, RaisingNeverGoesThroughALink) {
    // The moved folder itself is a link: it is not opened, nothing it leads to moves.
    fs::create_directory_symlink(root_ / "outside/dir", top_path() / "payload");
    // raise_folder returns ENOTDIR because "payload" is a link, and no entries are moved.
    raise("payload", ENOTDIR);
    EXPECT_FALSE(has("top/inner"));
    // A folder merges only into a folder: a link at its place is not entered.
    write("top/l64/dir/planted", "planted");
    fs::create_directory_symlink(root_ / "outside/dir", top_path() / "dir");
    // Links move as links, whatever they lead to.
    fs::create_symlink(root_ / "outside/secret", top_path() / "l64/secret-link");
    const std::vector<layout::EntryMove> moves = raise("l64");
    // Sorted, "dir" comes before "secret-link". The link moves with error 0 while "dir" is
    // refused.
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].name, "dir");
    EXPECT_EQ(moves[0].error, ENOTDIR);
    EXPECT_EQ(moves[1].error, 0);
    EXPECT_TRUE(fs::is_symlink(top_path() / "secret-link"));
    EXPECT_EQ(read("top/l64/dir/planted"), "planted");
    expect_outside_untouched();
}

TEST_F(LayoutMoves, TheMarkerNameIsNeverRaised) {
    write("top/payload/.vk_extraction_folder", "planted");
    write("top/payload/fw.bin", "image");
    const std::vector<layout::EntryMove> moves = raise("payload");
    ASSERT_EQ(moves.size(), 2u);
    // The marker's name sorts first because '.' precedes 'f'. It is reported as kept and stays
    // inside payload.
    EXPECT_TRUE(moves[0].kept);
    EXPECT_FALSE(has("top/.vk_extraction_folder"));
    EXPECT_EQ(read("top/fw.bin"), "image");
    const UniqueFd top = layout::open_top(top_path().string());
    // The kept marker leaves payload non-empty, so removing the raised folder fails with
    // ENOTEMPTY.
    EXPECT_EQ(layout::remove_raised_folder(top.get(), "payload"), ENOTEMPTY);
}

TEST_F(LayoutMoves, CopyKeepsModesCopiesLinksAsLinksAndNeverReplaces) {
    write("top/payload/fw.bin", "image");
    ::chmod((top_path() / "payload/fw.bin").c_str(), 0750);
    write("top/payload/sub/inner.bin", "inner");
    write("top/sub/own.txt", "own");
    fs::create_symlink("../fw.bin", top_path() / "payload/sub/link");
    fs::create_symlink(root_ / "outside/secret", top_path() / "payload/out-link");
    const UniqueFd top = layout::open_top(top_path().string());
    // O_NOFOLLOW with O_DIRECTORY makes this open fail if "payload" were a link rather than a real
    // folder.
    const UniqueFd payload(::openat(top.get(), "payload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string failed_at;
    int error = 0;
    // copy_tree returns false on failure and fills failed_at and error, which are printed here.
    ASSERT_TRUE(layout::copy_tree(payload.get(), top.get(), failed_at, error)) << failed_at << ": " << error;
    EXPECT_EQ(read("top/fw.bin"), "image");
    struct stat st {};
    ASSERT_EQ(::stat((top_path() / "fw.bin").c_str(), &st), 0);
    // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(read("top/sub/inner.bin"), "inner");
    EXPECT_EQ(read("top/sub/own.txt"), "own");
    // Link targets are copied as written, relative or absolute, never resolved.
    EXPECT_EQ(fs::read_symlink(top_path() / "sub/link"), "../fw.bin");
    EXPECT_EQ(fs::read_symlink(top_path() / "out-link"), root_ / "outside/secret");
    // The source stays in place: copying does not move.
    EXPECT_EQ(read("top/payload/fw.bin"), "image");

    // A second copy finds every file taken: the first one stops it, nothing is replaced.
    write("top/payload/fw.bin", "other image");
    // The source's fw.bin now differs, but the copy stops with EEXIST at the first taken name and
    // keeps the earlier content.
    EXPECT_FALSE(layout::copy_tree(payload.get(), top.get(), failed_at, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(read("top/fw.bin"), "image");
    expect_outside_untouched();
}

TEST_F(LayoutMoves, CopyNeverEntersALinkAtAFoldersPlace) {
    write("top/payload/dir/planted", "planted");
    fs::create_directory_symlink(root_ / "outside/dir", top_path() / "dir");
    const UniqueFd top = layout::open_top(top_path().string());
    const UniqueFd payload(::openat(top.get(), "payload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string failed_at;
    int error = 0;
    EXPECT_FALSE(layout::copy_tree(payload.get(), top.get(), failed_at, error));
    // The link at top/dir is not entered, so the copy fails at "dir" with ENOTDIR before writing
    // "planted" outside.
    EXPECT_EQ(failed_at, "dir");
    EXPECT_EQ(error, ENOTDIR);
    expect_outside_untouched();
}

TEST_F(LayoutMoves, ListingBelowAFolderNeverFollowsALink) {
    write("top/payload/fw.bin", "image");
    write("top/payload/sub/inner.bin", "inner");
    fs::create_directory_symlink(root_ / "outside", top_path() / "payload/sub/out");
    const UniqueFd top = layout::open_top(top_path().string());
    std::vector<std::string> files;
    // The listed paths are relative to top and begin with the folder's name.
    EXPECT_EQ(layout::list_files_below(top.get(), "payload", files), 0);
    std::sort(files.begin(), files.end());
    // The link "out" is listed as an entry of its own, and nothing below it is listed.
    EXPECT_EQ(files, (std::vector<std::string>{"payload/fw.bin", "payload/sub/inner.bin", "payload/sub/out"}));

    fs::remove_all(top_path() / "payload");
    fs::create_directory_symlink(root_ / "outside", top_path() / "payload");
    files.clear();
    // When the listed folder is itself a link, the result is ENOTDIR with an empty list.
    EXPECT_EQ(layout::list_files_below(top.get(), "payload", files), ENOTDIR);
    EXPECT_TRUE(files.empty());
}

// The moves, copies and listings hold a bounded number of descriptors at any depth: 600 folders
// one inside the other, merged into 600 more, copied and listed, with room for 200 descriptors.
TEST_F(LayoutMoves, AnyDepthIsMovedCopiedAndListedWithBoundedDescriptors) {
    constexpr int kDepth = 600;
    constexpr rlim_t kOpenFiles = 200;
    std::string deep;
    // deep is "a/" repeated 600 times, so each tree below is 600 folders deep.
    for (int i = 0; i < kDepth; ++i) deep += "a/";
    write("top/l64/" + deep + "f", "f");
    // This matching tree on top makes raising l64 merge at every one of the 600 levels.
    write("top/" + deep + "g", "g");
    write("top/payload/" + deep + "h", "h");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    // Only the soft limit is lowered, so the later call can restore the original limits.
    tight.rlim_cur = kOpenFiles;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Everything up to the restore runs under the 200-descriptor limit. Holding one descriptor per
    // level would need more than 600.
    const std::vector<layout::EntryMove> moves = raise("l64");
    const UniqueFd top = layout::open_top(top_path().string());
    const UniqueFd payload(::openat(top.get(), "payload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string failed_at;
    int error = 0;
    const bool copied = layout::copy_tree(payload.get(), top.get(), failed_at, error);
    std::vector<std::string> files;
    const int listed = layout::list_files_below(top.get(), "payload", files);
    // The limit is restored before any ASSERT below can return early and leave it lowered for the
    // tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].error, 0) << moves[0].failed_at;
    EXPECT_TRUE(copied) << failed_at << ": " << error;
    EXPECT_EQ(listed, 0);
    // Copying leaves payload's tree in place, so the listing still finds the single file "h" at
    // full depth.
    EXPECT_EQ(files, std::vector<std::string>{"payload/" + deep + "h"});
    EXPECT_EQ(read("top/" + deep + "f"), "f");
    EXPECT_EQ(read("top/" + deep + "g"), "g");
    EXPECT_EQ(read("top/" + deep + "h"), "h");
    // The emptied chain of folders inside l64 is removed after the merge.
    EXPECT_FALSE(has("top/l64/a"));
}

}  // namespace
}  // namespace vk
