// Files and folders below the run's folder are reached from the descriptor the run holds: what is
// put at the folder's path, or in place of a folder below it, after it was shared is never used.
#include "vk_common_utility/files/run_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
    std::string content;
    int error = 0;
    return read_file_bounded(path.string(), content, error) == BoundedRead::Ok ? content
                                                                               : "<" + std::to_string(error) + ">";
}

// A run folder "run" with "doc" and "sub/doc", and a folder "other" of the same shape whose
// texts say "elsewhere"; the run folder is shared, then its path or "sub" is swapped for a link
// into "other".
struct Rig {
    Rig() {
        char pattern[] = "/tmp/vk_run_folder_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        base_ = pattern;
        for (const char* name : {"doc", "sub/doc"}) {
            write(run() / name, "held");
            write(base_ / "other" / name, "elsewhere");
        }
        held_.reset(::open(run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        share_run_folder(held_.get(), run().string());
    }
    ~Rig() {
        forget_run_folder();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    fs::path run() const { return base_ / "run"; }
    void swap_top() {
        fs::rename(run(), base_ / "run.moved");
        fs::create_directory_symlink(base_ / "other", run());
    }
    void swap_sub() {
        fs::rename(run() / "sub", run() / "sub.moved");
        fs::create_directory_symlink(base_ / "other" / "sub", run() / "sub");
    }
    // Where the run's folder really is now.
    fs::path held_path() const { return fs::is_symlink(run()) ? base_ / "run.moved" : run(); }

    fs::path base_;
    UniqueFd held_;
};

TEST(RunFolder, DocumentsAreReadAndWrittenInTheHeldFolderOnly) {
    struct Case {
        const char* name;
        void (Rig::*swap)();
        const char* file;  // below the run folder's path
        bool reached;      // the held folder's file is used; else nothing is
    };
    const Case cases[] = {
        {"top_linked", &Rig::swap_top, "doc", true},
        {"top_linked_deeper", &Rig::swap_top, "sub/doc", true},
        {"sub_linked", &Rig::swap_sub, "sub/doc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        (rig.*c.swap)();
        const fs::path path = rig.run() / c.file;
        if (c.reached) {
            EXPECT_EQ(read(path), "held");
            EXPECT_EQ(write_regular_file(path.string() + ".new", "written", kDocumentFileMode), "");
            EXPECT_EQ(read(rig.held_path() / (std::string(c.file) + ".new")), "written");
        } else {
            EXPECT_NE(read(path), "elsewhere");
            EXPECT_NE(write_regular_file(path.string() + ".new", "written", kDocumentFileMode), "");
        }
        EXPECT_FALSE(fs::exists(rig.base_ / "other" / (std::string(c.file) + ".new")));
    }
}

TEST(RunFolder, FoldersBelowTheRunFolderAreOpenedFromItsDescriptor) {
    Rig rig;
    rig.swap_top();
    const fs::path& base_ = rig.base_;
    const auto run = [&] { return rig.run(); };
    const UniqueFd top = open_run_folder(run().string());
    ASSERT_TRUE(top.valid());
    EXPECT_EQ(::faccessat(top.get(), "sub/doc", F_OK, 0), 0);
    const UniqueFd sub = open_run_folder((run() / "sub").string());
    ASSERT_TRUE(sub.valid());
    struct stat got {
    }, want{};
    ASSERT_EQ(::fstat(sub.get(), &got), 0);
    ASSERT_EQ(::stat((base_ / "run.moved" / "sub").c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
    errno = 0;
    EXPECT_FALSE(open_run_folder((run() / "sub/../..").string()).valid());
    EXPECT_EQ(errno, EXDEV);
    // Any other path is opened as named, a link in its last name not followed.
    EXPECT_FALSE(open_run_folder(run().string() + "x").valid());
    forget_run_folder();
    EXPECT_FALSE(open_run_folder(run().string()).valid());
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}

}  // namespace
}  // namespace vk
