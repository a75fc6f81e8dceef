// What the run made is removed by its name only while that name still leads to it; and where the
// kernel cannot rename without replacing, a folder is moved only where nobody else can put a
// folder at its new name between the look and the rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "scratch_folder.h"
#include "seccomp_filter.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/rename.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

UniqueFd open_at(const std::string& path, int flags) { return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC)); }

class NamedRemoval : public ScratchFolder {
public:
    using ScratchFolder::link;
    using ScratchFolder::path;
    using ScratchFolder::write;
};

TEST_F(NamedRemoval, OnlyWhatTheNameStillLeadsToIsRemoved) {
    struct Case {
        const char* name;
        bool folder;
        // Done to the name after the thing was made and opened ("" for nothing).
        std::function<void(const NamedRemoval&)> meanwhile;
        int result;
        const char* left;  // the content (file) or "folder" that then stands at the name; "" none
    };
    const Case cases[] = {
        {"a_file_still_named", false, nullptr, 0, ""},
        {"a_folder_still_named", true, nullptr, 0, ""},
        {"a_file_replaced_by_another", false,
         [](const NamedRemoval& t) {
             t.write("other", "other");
             fs::rename(t.path("other"), t.path("made"));
         },
         ENOENT, "other"},
        {"a_folder_replaced_by_another", true,
         [](const NamedRemoval& t) {
             fs::remove(t.path("made"));
             fs::create_directory(t.path("made"));
         },
         ENOENT, "folder"},
        {"a_file_replaced_by_a_link", false,
         [](const NamedRemoval& t) {
             fs::remove(t.path("made"));
             t.link("elsewhere", "made");
         },
         ENOENT, "link"},
        {"a_file_gone", false, [](const NamedRemoval& t) { fs::remove(t.path("made")); }, ENOENT, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(path("made"));
        if (c.folder) {
            fs::create_directory(path("made"));
        } else {
            write("made", "made");
        }
        const UniqueFd made = open_at(path("made"), O_RDONLY);
        const UniqueFd holder = open_at(root_, O_RDONLY | O_DIRECTORY);
        ASSERT_TRUE(made.valid() && holder.valid()) << c.name;
        if (c.meanwhile) c.meanwhile(*this);
        EXPECT_EQ(remove_while_named(holder.get(), "made", made.get()), c.result) << c.name;
        const fs::file_status left = fs::symlink_status(path("made"));
        const std::string what = !fs::exists(left)        ? ""
                                 : fs::is_symlink(left)   ? "link"
                                 : fs::is_directory(left) ? "folder"
                                                          : "other";
        EXPECT_EQ(what, c.left) << c.name;
    }
}

// Runs `body` in a child process in which renameat2 answers ENOSYS, as on a kernel without it;
// the child's exit status is body's result.
int without_renameat2(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, test::kArchOffset),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, test::kAuditArch, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, test::kNumberOffset),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        };
        if (!test::install_seccomp_filter(program, sizeof program / sizeof program[0], 0)) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class RenameWithoutTheFlag : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the owners of the fixture need root";
        fs::create_directories(path("own/dir"));
        write("own/file", "file");
        ::chmod(path("own").c_str(), 0700);
    }
};

// A folder is renamed into a folder of the run's own alone; into one that others can write, a
// folder that one of them puts at the name between the look and the rename would be replaced:
// refused, and nothing moves. A file is linked and its old name removed: it never replaces.
TEST_F(RenameWithoutTheFlag, AFolderMovesOnlyWhereNobodyElseCanPutOneAtItsName) {
    struct Case {
        const char* name;
        const char* to;
        mode_t mode;
        uid_t owner;
        bool folder;
        int result;
    };
    const Case cases[] = {
        {"folder_into_roots_alone", "roots", 0755, 0, true, 0},
        {"folder_into_a_users_folder", "users", 0755, kUser, true, kRenameWouldReplace},
        {"folder_into_a_sticky_folder_for_all", "shared", 01777, 0, true, kRenameWouldReplace},
        {"file_into_a_users_folder", "users", 0755, kUser, false, 0},
    };
    for (const Case& c : cases) {
        fs::remove_all(path(c.to));
        ASSERT_EQ(::mkdir(path(c.to).c_str(), c.mode), 0) << c.name;
        ASSERT_EQ(::chmod(path(c.to).c_str(), c.mode), 0) << c.name;
        ASSERT_EQ(::chown(path(c.to).c_str(), c.owner, c.owner), 0) << c.name;
        const std::string name = c.folder ? "dir" : "file";
        const int result = without_renameat2([&] {
            const UniqueFd from = open_at(path("own"), O_RDONLY | O_DIRECTORY);
            const UniqueFd to = open_at(path(c.to), O_RDONLY | O_DIRECTORY);
            return rename_without_replacing(from.get(), name, to.get(), c.folder);
        });
        EXPECT_EQ(result, c.result) << c.name;
        const bool moved = result == 0;
        EXPECT_EQ(fs::exists(fs::symlink_status(path(std::string(c.to) + "/" + name))), moved) << c.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(path("own/" + name))), !moved) << c.name;
        if (moved) fs::rename(path(std::string(c.to) + "/" + name), path("own/" + name));
    }
    EXPECT_NE(rename_failure_text(kRenameWouldReplace).find("cannot rename a folder without replacing"),
              std::string::npos);
}

}  // namespace
}  // namespace vk
