// copy_dir on real folder trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "test_documents.h"
#include "vk_cmd_handler/cmd_rollback.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.push_back(entry.path().lexically_relative(root).string() +
                        (fs::is_directory(entry.symlink_status()) ? "/" : ""));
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
    write_file(t / "src/fw.bin", "image");
    write_file(t / "src/tool", "#!/bin/sh\n");
    fs::permissions(t / "src/tool", fs::perms(0750));
    write_file(t / "src/sub/deeper/data.txt", "deep");
    fs::create_directories(t.path() / "src/empty");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_EQ(tree(t.path() / "dst"),
              (std::vector<std::string>{"empty/", "fw.bin", "sub/", "sub/deeper/", "sub/deeper/data.txt", "tool"}));
    EXPECT_EQ(read_file(t / "dst/sub/deeper/data.txt"), "deep");
    EXPECT_EQ(mode_of(t.path() / "dst/tool"), 0750u);
    EXPECT_TRUE(fs::exists(t.path() / "src/fw.bin")) << "the source stays";
}

TEST(CopyDir, MergesIntoAnExistingDestination) {
    TempFolder t;
    write_file(t / "src/new.txt", "new");
    write_file(t / "src/sub/added.txt", "added");
    write_file(t / "dst/own.txt", "kept");
    write_file(t / "dst/sub/other.txt", "kept too");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_EQ(read_file(t / "dst/new.txt"), "new");
    EXPECT_EQ(read_file(t / "dst/own.txt"), "kept");
    EXPECT_EQ(read_file(t / "dst/sub/other.txt"), "kept too");
    EXPECT_EQ(read_file(t / "dst/sub/added.txt"), "added");
}

// One place, one file: the copy stops at a file or link that stands where a file goes.
TEST(CopyDir, NeverReplacesAFileOrLink) {
    for (const bool link : {false, true}) {
        TempFolder t;
        write_file(t / "src/sub/same.txt", "new");
        write_file(t / "dst/sub/target.txt", "old");
        if (link) {
            fs::create_symlink("target.txt", t.path() / "dst/sub/same.txt");
        } else {
            write_file(t / "dst/sub/same.txt", "old");
        }
        EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/dst")) << link;
        EXPECT_EQ(read_file(t / "dst/sub/same.txt"), "old") << link;
        EXPECT_EQ(read_file(t / "dst/sub/target.txt"), "old") << link;
    }
}

TEST(CopyDir, ASourceThatIsNotAFolderIsNothingToCopy) {
    TempFolder t;
    write_file(t / "file", "x");
    EXPECT_FALSE(copy_dir(t.str() + "/missing", t.str() + "/dst1"));
    EXPECT_FALSE(copy_dir(t.str() + "/file", t.str() + "/dst2"));
    EXPECT_FALSE(fs::exists(t.path() / "dst1"));
    EXPECT_FALSE(fs::exists(t.path() / "dst2"));
}

// Links are copied as the links they are: nothing they lead to is read, and a link back to "."
// or to a parent makes no endless copy.
TEST(CopyDir, LinksAreCopiedAsLinks) {
    TempFolder t;
    write_file(t / "real/inner.txt", "inner");
    write_file(t / "src/top.txt", "top");
    write_file(t / "src/sub/inner.txt", "inner");
    fs::create_directory_symlink(t.path() / "real", t.path() / "src/linked");
    fs::create_directory_symlink(".", t.path() / "src/a");
    fs::create_directory_symlink("..", t.path() / "src/sub/up");
    fs::create_symlink(t.path() / "gone", t.path() / "src/dangling");

    EXPECT_FALSE(copy_dir(t.str() + "/src", t.str() + "/dst"));

    EXPECT_EQ(tree(t.path() / "dst"), (std::vector<std::string>{"a", "dangling", "linked", "sub/", "sub/inner.txt",
                                                                "sub/up", "top.txt"}));
    EXPECT_EQ(fs::read_symlink(t.path() / "dst/linked"), t.path() / "real");
    EXPECT_EQ(fs::read_symlink(t.path() / "dst/sub/up"), "..");
}

TEST(CopyDir, FailuresAreReported) {
    TempFolder t;
    write_file(t / "src/a.txt", "a");
    // Destination cannot be created: its parent does not exist.
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/no/such/dst"));
    // The destination is a link: it is not followed.
    fs::create_directories(t.path() / "elsewhere");
    fs::create_directory_symlink(t.path() / "elsewhere", t.path() / "dst");
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/dst"));
    EXPECT_TRUE(fs::is_empty(t.path() / "elsewhere"));
    // So is a source that is a link: nothing to copy.
    fs::create_directory_symlink(t.path() / "src", t.path() / "src-link");
    EXPECT_FALSE(copy_dir(t.str() + "/src-link", t.str() + "/dst2"));
    EXPECT_FALSE(fs::exists(t.path() / "dst2"));
}

TEST(CopyDir, AFileThatCannotBeWrittenFails) {
    TempFolder t;
    write_file(t / "src/z/blocked.txt", "2");
    fs::create_directories(t.path() / "dst/z/blocked.txt");  // a folder where the file goes
    EXPECT_TRUE(copy_dir(t.str() + "/src", t.str() + "/dst"));
    EXPECT_TRUE(fs::is_directory(t.path() / "dst/z/blocked.txt"));
}

}  // namespace
}  // namespace vk
