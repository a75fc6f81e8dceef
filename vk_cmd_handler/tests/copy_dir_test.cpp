// copy_dir on real folder trees: a folder of the extraction folder copied up into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_documents.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Every path below `root`, folders with a trailing "/", the folder `skipped` and what is in it
// left out.
std::vector<std::string> tree(const fs::path& root, const std::string& skipped = "payload") {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        if (relative == skipped || relative.rfind(skipped + "/", 0) == 0) continue;
        names.push_back(relative + (fs::is_directory(entry.symlink_status()) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// copy_dir of the folder `folder` of `t`'s top folder into that top folder; true when it failed.
bool copy_up(const TempFolder& t, const std::string& folder = "payload", std::string* reason = nullptr) {
    const UniqueFd top(::open(t.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(top.valid());
    return copy_dir(top.get(), folder, t.str(), reason);
}

TEST(CopyDir, CopiesTheWholeTreeWithContentsAndPermissions) {
    TempFolder t;
    write_file(t / "payload/fw.bin", "image");
    write_file(t / "payload/tool", "#!/bin/sh\n");
    fs::permissions(t / "payload/tool", fs::perms(0750));
    write_file(t / "payload/sub/deeper/data.txt", "deep");
    fs::create_directories(t.path() / "payload/empty");

    EXPECT_FALSE(copy_up(t));

    EXPECT_EQ(tree(t.path()),
              (std::vector<std::string>{"empty/", "fw.bin", "sub/", "sub/deeper/", "sub/deeper/data.txt", "tool"}));
    EXPECT_EQ(read_file(t / "sub/deeper/data.txt"), "deep");
    EXPECT_EQ(mode_of(t.path() / "tool"), 0750u);
    EXPECT_TRUE(fs::exists(t.path() / "payload/fw.bin")) << "the source stays";
}

TEST(CopyDir, MergesIntoWhatStandsThere) {
    TempFolder t;
    write_file(t / "payload/new.txt", "new");
    write_file(t / "payload/sub/added.txt", "added");
    write_file(t / "own.txt", "kept");
    write_file(t / "sub/other.txt", "kept too");

    EXPECT_FALSE(copy_up(t));

    EXPECT_EQ(read_file(t / "new.txt"), "new");
    EXPECT_EQ(read_file(t / "own.txt"), "kept");
    EXPECT_EQ(read_file(t / "sub/other.txt"), "kept too");
    EXPECT_EQ(read_file(t / "sub/added.txt"), "added");
}

// One place, one file: the copy stops at a file or link that stands where a file goes.
TEST(CopyDir, NeverReplacesAFileOrLink) {
    for (const bool link : {false, true}) {
        TempFolder t;
        write_file(t / "payload/sub/same.txt", "new");
        write_file(t / "sub/target.txt", "old");
        if (link) {
            fs::create_symlink("target.txt", t.path() / "sub/same.txt");
        } else {
            write_file(t / "sub/same.txt", "old");
        }
        std::string reason;
        EXPECT_TRUE(copy_up(t, "payload", &reason)) << link;
        EXPECT_NE(reason.find("sub/same.txt"), std::string::npos) << link << ": " << reason;
        EXPECT_EQ(read_file(t / "sub/same.txt"), "old") << link;
        EXPECT_EQ(read_file(t / "sub/target.txt"), "old") << link;
    }
}

// What is not there, or is no folder, is nothing to copy; a folder that cannot be opened is a
// failure, never a copy that succeeded.
TEST(CopyDir, OnlyAFolderThatIsNotThereIsNothingToCopy) {
    struct Case {
        const char* name;
        const char* folder;
        bool failed;
        const char* reason;  // a part of the failure's reason
    };
    const Case cases[] = {
        {"missing", "payload", false, ""},
        {"a_file", "file", false, ""},
        {"a_link_to_a_folder", "link", false, ""},
        {"a_name_too_long", nullptr, true, "File name too long"},
        {"no_descriptor_left", "payload", true, "Too many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        write_file(t / "file", "x");
        write_file(t / "real/inner.txt", "inner");
        fs::create_directory_symlink(t.path() / "real", t.path() / "link");
        const std::string folder = c.folder != nullptr ? c.folder : std::string(300, 'p');
        const bool no_descriptor = std::string(c.name) == "no_descriptor_left";
        if (no_descriptor) write_file(t / "payload/fw.bin", "image");
        const UniqueFd top(::open(t.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(top.valid());
        std::string reason;
        bool failed = false;
        if (no_descriptor) {
            // The next descriptor is past the limit: the folder stands, but cannot be opened.
            rlimit before {};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
            const int next = ::dup(0);
            ASSERT_GE(next, 0);
            ::close(next);
            rlimit lowered = before;
            lowered.rlim_cur = static_cast<rlim_t>(next);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            failed = copy_dir(top.get(), folder, t.str(), &reason);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        } else {
            failed = copy_dir(top.get(), folder, t.str(), &reason);
        }
        EXPECT_EQ(failed, c.failed) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(tree(t.path()), (std::vector<std::string>{"file", "link", "real/", "real/inner.txt"}));
    }
}

// Links are copied as the links they are: nothing they lead to is read, and a link back to "."
// or to a parent makes no endless copy.
TEST(CopyDir, LinksAreCopiedAsLinks) {
    TempFolder t;
    write_file(t / "real/inner.txt", "inner");
    write_file(t / "payload/top.txt", "top");
    write_file(t / "payload/sub/inner.txt", "inner");
    fs::create_directory_symlink(t.path() / "real", t.path() / "payload/linked");
    fs::create_directory_symlink(".", t.path() / "payload/a");
    fs::create_directory_symlink("..", t.path() / "payload/sub/up");
    fs::create_symlink(t.path() / "gone", t.path() / "payload/dangling");

    EXPECT_FALSE(copy_up(t));

    EXPECT_EQ(tree(t.path()), (std::vector<std::string>{"a", "dangling", "linked", "real/", "real/inner.txt", "sub/",
                                                        "sub/inner.txt", "sub/up", "top.txt"}));
    EXPECT_EQ(fs::read_symlink(t.path() / "linked"), t.path() / "real");
    EXPECT_EQ(fs::read_symlink(t.path() / "sub/up"), "..");
}

TEST(CopyDir, AFileThatCannotBeWrittenFails) {
    TempFolder t;
    write_file(t / "payload/z/blocked.txt", "2");
    fs::create_directories(t.path() / "z/blocked.txt");  // a folder where the file goes
    EXPECT_TRUE(copy_up(t));
    EXPECT_TRUE(fs::is_directory(t.path() / "z/blocked.txt"));
}

}  // namespace
}  // namespace vk
