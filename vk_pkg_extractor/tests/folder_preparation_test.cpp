// Extraction-folder preparation: the l64 move, the execute-permission walk, the temporary
// folder's name parts and the small path helpers.
#include <set>
#include <vector>

#include "model/extract.h"
#include "package_fixture.h"
#include "utility/utility.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/package_layout.h"

namespace vk::test {
namespace {

// The l64 move from the held extraction folder, as the run makes it.
void flatten(const fs::path& root) {
    const UniqueFd top = layout::open_top(root.string());
    correct_dir_structure(top.get(), root.string(), "l64");
}

// add_execute_permission on the folder at `root`, held open as a run holds it.
bool permit(const fs::path& root) {
    const UniqueFd folder = open_folder_path(root.string());
    return add_execute_permission(folder.get(), root.string());
}

TEST(CorrectDirStructure, MovesFilesAndFoldersUpAndEmptiesTheSubFolder) {
    ScratchFolder root;
    write_file(root / "l64/plugin", "new plugin");
    write_file(root / "l64/lib/libx.so", "lib");
    write_file(root / "l64/merge/new.txt", "added");
    write_file(root / "l64/merge/deeper/more.txt", "more");
    write_file(root / "merge/kept.txt", "kept");
    fs::create_directories(root / "merge/deeper");
    fs::permissions(root / "l64/plugin", fs::perms(0750));
    flatten(root.path());
    EXPECT_EQ(read_file(root / "plugin"), "new plugin");
    EXPECT_EQ(mode_of(root / "plugin"), 0750u);
    EXPECT_EQ(read_file(root / "lib/libx.so"), "lib");
    EXPECT_EQ(read_file(root / "merge/new.txt"), "added");
    EXPECT_EQ(read_file(root / "merge/deeper/more.txt"), "more");
    EXPECT_EQ(read_file(root / "merge/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(root / "l64"));
    EXPECT_TRUE(fs::is_empty(root / "l64"));
}

// One place, one entry: what would replace a file or link stays where it is, and the others
// move.
TEST(CorrectDirStructure, NeverReplacesAFileOrLink) {
    ScratchFolder root;
    write_file(root / "l64/package.xml", "from l64");
    write_file(root / "package.xml", "from the top");
    write_file(root / "l64/merge/same.txt", "from l64");
    write_file(root / "merge/same.txt", "from the top");
    write_file(root / "l64/linked", "from l64");
    fs::create_symlink("package.xml", root / "linked");
    write_file(root / "l64/clash", "file");
    fs::create_directories(root / "clash/busy");
    write_file(root / "l64/fine", "moved");
    flatten(root.path());
    EXPECT_EQ(read_file(root / "package.xml"), "from the top");
    EXPECT_EQ(read_file(root / "l64/package.xml"), "from l64");
    EXPECT_EQ(read_file(root / "merge/same.txt"), "from the top");
    EXPECT_EQ(read_file(root / "l64/merge/same.txt"), "from l64");
    EXPECT_TRUE(fs::is_symlink(root / "linked"));
    EXPECT_EQ(read_file(root / "l64/linked"), "from l64");
    EXPECT_EQ(read_file(root / "l64/clash"), "file");
    EXPECT_TRUE(fs::is_directory(root / "clash/busy"));
    EXPECT_EQ(read_file(root / "fine"), "moved");
}

TEST(CorrectDirStructure, MissingSubFolderChangesNothing) {
    ScratchFolder root;
    write_file(root / "file", "x");
    flatten(root.path());
    EXPECT_EQ(read_file(root / "file"), "x");
    EXPECT_FALSE(fs::exists(root / "l64"));
}

TEST(CorrectDirStructure, LeavesAnEntryNamedAsTheFoldersMarkerWhereItIs) {
    ScratchFolder root;
    write_file(root / ".vk_extraction_folder", "the run's own marker");
    write_file(root / "l64/.vk_extraction_folder", "Extraction folder of an update package run, process 1\n");
    write_file(root / "l64/plugin", "moved");
    flatten(root.path());
    EXPECT_EQ(read_file(root / ".vk_extraction_folder"), "the run's own marker");
    EXPECT_TRUE(fs::exists(root / "l64/.vk_extraction_folder"));
    EXPECT_EQ(read_file(root / "plugin"), "moved");
}

TEST(CorrectDirStructure, NeverFollowsLinksOutOfTheFolder) {
    ScratchFolder scratch;
    fs::path root = scratch / "root";
    write_file(scratch / "outside/secret", "secret");
    write_file(scratch / "outside/dir/inner", "inner");
    fs::create_directories(root / "l64");
    fs::create_symlink(scratch / "outside/secret", root / "l64/secret-link");
    fs::create_directory_symlink(scratch / "outside/dir", root / "l64/dir-link");
    flatten(root);
    // Links move as links; nothing outside is read, moved or removed.
    EXPECT_TRUE(fs::is_symlink(root / "secret-link"));
    EXPECT_TRUE(fs::is_symlink(root / "dir-link"));
    EXPECT_EQ(read_file(scratch / "outside/secret"), "secret");
    EXPECT_EQ(read_file(scratch / "outside/dir/inner"), "inner");

    // A sub-folder that is itself a link out of the folder is not emptied.
    fs::remove_all(root / "l64");
    fs::create_directory_symlink(scratch / "outside", root / "l64");
    flatten(root);
    EXPECT_EQ(read_file(scratch / "outside/secret"), "secret");
    EXPECT_FALSE(fs::exists(root / "secret"));
}

TEST(AddExecutePermission, AddsTheOwnerExecuteBitEverywhere) {
    ScratchFolder scratch;
    fs::path root = scratch / "root";
    write_file(root / "a", "x");
    write_file(root / "sub/b", "y");
    write_file(root / "sub/closed/c", "z");
    fs::permissions(root / "a", fs::perms(0066));
    fs::permissions(root / "sub/b", fs::perms(0600));
    fs::permissions(root / "sub", fs::perms(0777));
    fs::permissions(root / "sub/closed/c", fs::perms(0440));
    fs::permissions(root / "sub/closed", fs::perms(0600));
    fs::permissions(root, fs::perms(0600));
    EXPECT_FALSE(permit(root));
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "a"), 0166u);
    EXPECT_EQ(mode_of(root / "sub/b"), 0700u);
    EXPECT_EQ(mode_of(root / "sub"), 0777u);
    // A folder without the bit is walked as well, and what it holds gets the bit.
    EXPECT_EQ(mode_of(root / "sub/closed"), 0700u);
    EXPECT_EQ(mode_of(root / "sub/closed/c"), 0540u);
}

TEST(AddExecutePermission, NeverFollowsLinksOutOfTheFolder) {
    ScratchFolder scratch;
    fs::path root = scratch / "root";
    write_file(scratch / "outside/file", "x");
    fs::permissions(scratch / "outside/file", fs::perms(0600));
    fs::permissions(scratch / "outside", fs::perms(0700));
    write_file(root / "inner", "y");
    fs::permissions(root / "inner", fs::perms(0600));
    fs::create_symlink(scratch / "outside/file", root / "file-link");
    fs::create_directory_symlink(scratch / "outside", root / "dir-link");
    fs::create_symlink("inner", root / "inner-link");
    fs::create_symlink("missing", root / "dangling");
    fs::create_symlink("cycle-b", root / "cycle-a");
    fs::create_symlink("cycle-a", root / "cycle-b");
    // No link is followed, so neither a cycle nor a dangling link stops the walk.
    EXPECT_FALSE(permit(root));
    EXPECT_EQ(mode_of(scratch / "outside/file"), 0600u);
    EXPECT_EQ(mode_of(scratch / "outside"), 0700u);
    EXPECT_EQ(mode_of(root / "inner"), 0700u);
}

// Names are bytes: a name in Latin-1 gets its execute bit like any other. A failure names its
// place escaped once, as the console shows it.
TEST(AddExecutePermission, NamesAreBytesAndAFailureNamesItsPlaceEscapedOnce) {
    ScratchFolder scratch;
    const fs::path root = scratch / "caf\xe9";
    write_file(root / "plug\xff", "x");
    write_file(root / "sub\xf1/lib", "y");
    for (const fs::path& file : {root / "plug\xff", root / "sub\xf1/lib"}) fs::permissions(file, fs::perms(0600));
    EXPECT_FALSE(permit(root));
    EXPECT_EQ(mode_of(root / "plug\xff"), 0700u);
    EXPECT_EQ(mode_of(root / "sub\xf1/lib"), 0700u);
    // A path that no name below it fits in: the walk fails at the first name it meets.
    const fs::path lone = scratch / "lone";
    write_file(lone / "plug\xff", "x");
    const std::string long_root = "/x\xe9\\" + std::string(PATH_MAX, 'a');
    const UniqueFd folder = open_folder_path(lone.string());
    ConsoleText reason;
    EXPECT_TRUE(add_execute_permission(folder.get(), long_root, &reason));
    EXPECT_EQ(reason.text(), "/x\\xe9\\\\" + std::string(PATH_MAX, 'a') + "/plug\\xff: File name too long");
}

// The walk goes through the folder it was given: once the folder's path leads elsewhere (the
// folder moved, a link to another folder put in its place), only the folder given changes.
TEST(AddExecutePermission, ChangesTheHeldFolderWhateverItsPathLeadsToNow) {
    ScratchFolder scratch;
    const fs::path root = scratch / "root";
    write_file(root / "plugin", "x");
    write_file(root / "sub/lib", "y");
    write_file(scratch / "victim/file", "z");
    write_file(scratch / "victim/sub/lib", "w");
    for (const fs::path& file : {root / "plugin", root / "sub/lib", scratch / "victim/file", scratch / "victim/sub/lib"}) {
        fs::permissions(file, fs::perms(0600));
    }
    const UniqueFd folder = open_folder_path(root.string());
    fs::rename(root, scratch / "moved");
    fs::create_directory_symlink(scratch / "victim", root);
    EXPECT_FALSE(add_execute_permission(folder.get(), root.string()));
    EXPECT_EQ(mode_of(scratch / "victim/file"), 0600u);
    EXPECT_EQ(mode_of(scratch / "victim/sub/lib"), 0600u);
    EXPECT_EQ(mode_of(scratch / "moved/plugin"), 0700u);
    EXPECT_EQ(mode_of(scratch / "moved/sub/lib"), 0700u);
}

// Whether /tmp runs programs is asked of the folder held; /proc/mounts only gives the log the
// options of the mount on top of /tmp, the last line for /tmp itself.
TEST(TmpMountOptions, ShownFromTheLastLineOfTmpItself) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"tmpfs /tmp tmpfs rw,nosuid,noexec 0 0\n", "[\"rw\", \"nosuid\", \"noexec\"]"},
        {"tmpfs /tmp/sub tmpfs rw 0 0\ntmpfs /tmp tmpfs rw,noexec 0 0\n", "[\"rw\", \"noexec\"]"},
        {"tmpfs /tmp tmpfs rw,noexec 0 0\ntmpfs /tmp/sub tmpfs rw 0 0\n", "[\"rw\", \"noexec\"]"},
        // A noexec tmpfs mounted over another: the one on top is the one shown.
        {"tmpfs /tmp tmpfs rw 0 0\nother /tmp tmpfs rw,noexec 0 0\n", "[\"rw\", \"noexec\"]"},
        {"tmpfs /tmp tmpfs rw,noexec 0 0\nshort /tmp\n", "[\"rw\", \"noexec\"]"},  // too few fields: passed over
        {"caf\xe9 /tmp tmpfs noexec 0 0\n", "[\"noexec\"]"},                   // a source named in Latin-1 counts
        {"/dev/sda1 / ext4 rw,noexec 0 0\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tmp_mount_options_shown(c.text), c.shown) << c.text;
}

TEST(RandomUuid, HasTheVersion4TextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string uuid = random_uuid_v4();
        ASSERT_EQ(uuid.size(), 36u);
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[at], '-') << uuid;
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(UtilityText, TrimLineEnd) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"yes\r\n", "yes"}, {"yes\n", "yes"}, {"yes\n\r", "yes\n"}, {"yes", "yes"}, {"", ""}, {"\r", ""}};
    for (auto [input, expected] : cases) {
        trim_line_end(input);
        EXPECT_EQ(input, expected);
    }
}

TEST(UtilityText, JoinFolderAndName) {
    EXPECT_EQ(join_folder_and_name("/tmp", "abc"), "/tmp/abc");
    EXPECT_EQ(join_folder_and_name("/tmp/", "abc"), "/tmp/abc");
    EXPECT_EQ(join_folder_and_name("/tmp", "/abs"), "/abs");
    // A name is bytes: one that is not UTF-8 is joined as it is.
    const std::string name = std::string("b\xff") + "d";
    EXPECT_EQ(join_folder_and_name("/tmp/caf\xe9", name), "/tmp/caf\xe9/" + name);
}

TEST(UtilityFiles, MarkerFileLifecycleAndExistence) {
    ScratchFolder folder;
    const UniqueFd held = open_folder_path(folder.path().string());
    const std::string text = folder.path().string();
    UniqueFd marker = create_file_in_folder(held.get(), "qbxdebuglog");
    EXPECT_FALSE(path_not_exists((folder / "qbxdebuglog").string()));
    delete_file_in_folder(held.get(), text, "qbxdebuglog", marker);
    EXPECT_TRUE(path_not_exists((folder / "qbxdebuglog").string()));
    delete_file_in_folder(held.get(), text, "qbxdebuglog", marker);  // missing: logged, no crash
    // Another file put at the marker's name after it was made is not the marker: it stays.
    marker = create_file_in_folder(held.get(), "qbxdebuglog");
    write_file(folder / "other", "another file");
    fs::rename(folder / "other", folder / "qbxdebuglog");
    delete_file_in_folder(held.get(), text, "qbxdebuglog", marker);
    EXPECT_TRUE(fs::exists(folder / "qbxdebuglog"));
    fs::create_symlink("nowhere", folder / "dangling");
    EXPECT_TRUE(path_not_exists((folder / "dangling").string()));
    create_file_in_folder(-1, "x");  // ignored
    // A link under the marker's name is not followed: nothing is made where it leads.
    fs::create_symlink(folder / "target", folder / "linked");
    create_file_in_folder(held.get(), "linked");
    EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST(UtilityFiles, CurrentDirText) {
    EXPECT_EQ(current_dir_text(), fs::current_path().string());
    // A working folder whose name is not UTF-8 is told as it is.
    ScratchFolder folder;
    const fs::path latin1 = folder.path() / "caf\xe9";
    fs::create_directory(latin1);
    const fs::path before = fs::current_path();
    fs::current_path(latin1);
    const std::string told = current_dir_text();
    fs::current_path(before);
    EXPECT_EQ(told, latin1.string());
}

TEST(UtilityBuild, ReleaseBuildFollowsTheConfigurationName) {
    EXPECT_EQ(is_release_build(), std::string(VK_TEST_BUILD_CONFIGURATION) == "release");
}

}  // namespace
}  // namespace vk::test
