// copy_dir on real folder trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "temp_folder.h"
#include "vk_cmd_handler/cmd_rollback.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(CopyDir, CopiesTheWholeTreeWithContentsAndPermissions) {
    TempFolder t;
    t.write("src/fw.bin", "image");
    t.write("src/tool", "#!/bin/sh\n", 0750);
    t.write("src/sub/deeper/data.txt", "deep");
    fs::create_directories(t.path() / "src/empty");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_EQ(tree(t.path() / "dst"),
              (std::vector<std::string>{"empty/", "fw.bin", "sub/", "sub/deeper/", "sub/deeper/data.txt", "tool"}));
    EXPECT_EQ(t.read("dst/sub/deeper/data.txt"), "deep");
    EXPECT_EQ(mode_of(t.path() / "dst/tool"), 0750u);
    EXPECT_TRUE(fs::exists(t.path() / "src/fw.bin")) << "the source stays";
}

TEST(CopyDir, MergesIntoAnExistingDestinationAndReplacesFiles) {
    TempFolder t;
    t.write("src/same.txt", "new");
    t.write("src/sub/added.txt", "added");
    t.write("dst/same.txt", "old and longer");
    t.write("dst/own.txt", "kept");
    t.write("dst/sub/other.txt", "kept too");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_EQ(t.read("dst/same.txt"), "new");
    EXPECT_EQ(t.read("dst/own.txt"), "kept");
    EXPECT_EQ(t.read("dst/sub/other.txt"), "kept too");
    EXPECT_EQ(t.read("dst/sub/added.txt"), "added");
}

TEST(CopyDir, ASourceThatIsNotAFolderIsNothingToCopy) {
    TempFolder t;
    t.write("file", "x");
    EXPECT_FALSE(copy_dir(t.str() + "/missing", t.str() + "/dst1"));
    EXPECT_FALSE(copy_dir(t.str() + "/file", t.str() + "/dst2"));
    EXPECT_FALSE(fs::exists(t.path() / "dst1"));
    EXPECT_FALSE(fs::exists(t.path() / "dst2"));
}

TEST(CopyDir, FollowsALinkToAFolder) {
    TempFolder t;
    t.write("real/inner.txt", "inner");
    t.write("src/top.txt", "top");
    fs::create_directory_symlink(t.path() / "real", t.path() / "src/linked");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_FALSE(fs::is_symlink(t.path() / "dst/linked"));
    EXPECT_EQ(t.read("dst/linked/inner.txt"), "inner");
}

TEST(CopyDir, FailuresAreReported) {
    TempFolder t;
    t.write("src/a.txt", "a");
    // Destination cannot be created: its parent does not exist.
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/no/such/dst"));
    // An entry whose type cannot be told: a dangling link.
    fs::create_symlink(t.path() / "gone", t.path() / "src/dangling");
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/dst"));
}

TEST(CopyDir, AFileThatCannotBeWrittenFails) {
    TempFolder t;
    t.write("src/z/blocked.txt", "2");
    fs::create_directories(t.path() / "dst/z/blocked.txt");  // a folder where the file goes
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/dst"));
    EXPECT_TRUE(fs::is_directory(t.path() / "dst/z/blocked.txt"));
}

}  // namespace
}  // namespace vk
