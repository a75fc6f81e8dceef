// The rule for a path that an administrator names: which links on the way may be followed, which
// places may be reached from where, and how a path that cannot be had is refused. The folders
// and links here belong to root, to user 65534 and to user 65533, as a root run finds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "vk_common_utility/files/path_resolver.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

class PathResolver : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the owners of the fixture need root";
        char folder[] = "/tmp/vk_path_resolver_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        ::chmod(root_.c_str(), 0755);
        folder_at("target", 0, 0755);
        folder_at("rootdir", 0, 0755);
        link_at("rootdir/rel", "../target", 0);
        link_at("rootdir/abs", root_ + "/target", 0);
        link_at("rootdir/dangling", "missing", 0);
        link_at("rootdir/loop", "loop", 0);
        link_at("rootdir/userlink", "../target", kUser);
        file_at("rootdir/file", 0);
        folder_at("sticky", 0, 01777);
        link_at("sticky/planted", root_ + "/target", kUser);
        link_at("sticky/planted_rel", "../target", kUser);
        link_at("sticky/roots", root_ + "/target", 0);
        folder_at("open", 0, 0777);
        link_at("open/roots", root_ + "/target", 0);
        folder_at("sticky/inner", 0, 0755);
        folder_at("open/inner", 0, 0755);
        folder_at("group", 0, 0775);
        folder_at("group/inner", 0, 0755);
        folder_at("group_sticky", 0, 01775);
        folder_at("group_sticky/inner", 0, 0755);
        link_at("rootdir/to_group", root_ + "/group/inner", 0);
        folder_at("home", kUser, 0755);
        folder_at("home/own", kUser, 0755);
        folder_at("home/others", kOtherUser, 0755);
        folder_at("home/roots", 0, 0755);
        folder_at("home/roots_open", 0, 0777);
        link_at("home/rel", "own", kUser);
        link_at("home/abs", root_ + "/home/own", kUser);
        link_at("home/up", "..", kUser);
        link_at("home/via_up", "../target", kUser);
        link_at("home/root_rel", "own", 0);
        link_at("home/root_abs", root_ + "/target", 0);
        link_at("home/others_link", "own", kOtherUser);
        file_at("home/own/log", kUser);
        file_at("home/roots_file", 0);
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }
    void folder_at(const std::string& name, uid_t owner, mode_t mode) {
        fs::create_directory(at(name));
        ASSERT_EQ(::chown(at(name).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
    }
    void link_at(const std::string& name, const std::string& target, uid_t owner) {
        fs::create_symlink(target, at(name));
        ASSERT_EQ(::lchown(at(name).c_str(), owner, owner), 0);
    }
    void file_at(const std::string& name, uid_t owner) {
        std::ofstream(at(name)) << "content";
        ASSERT_EQ(::chown(at(name).c_str(), owner, owner), 0);
    }
    static bool same_folder(int fd, const std::string& path) {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
    }

    std::string root_;
};

TEST_F(PathResolver, LinksAreFollowedOnlyWhereNoUserButRootDecidedThem) {
    struct Case {
        const char* path;    // below the fixture, then a name that stays unresolved
        const char* holder;  // the folder reached, below the fixture; "" when refused
        int error;
        const char* reason;  // a part of the refusal
    };
    const Case cases[] = {
        // Root's links in folders that root alone changes, or in a sticky one.
        {"rootdir/rel/x", "target", 0, ""},
        {"rootdir/abs/x", "target", 0, ""},
        {"sticky/roots/x", "target", 0, ""},
        // A user's link in a folder of root's: /tmp's kind too, whatever it leads to.
        {"sticky/planted/x", "", EACCES, "sticky/planted is a symbolic link of user 65534 in a folder of root"},
        {"sticky/planted_rel/x", "", EACCES, "is a symbolic link of user 65534 in a folder of root"},
        {"rootdir/userlink/x", "", EACCES, "is a symbolic link of user 65534 in a folder of root"},
        // Root's link where any user can rename it into place.
        {"open/roots/x", "", EACCES, "open/roots is a symbolic link in a folder that other users can write"},
        // A user's link in the user's folder, to the user's own things.
        {"home/rel/x", "home/own", 0, ""},
        // ... but never out of the user's things: by an absolute path, by "..", by a root link's "..".
        {"home/abs/x", "", EACCES, "is root's but is reached through " /* the link */},
        {"home/up/x", "", EACCES, "is root's but is reached through"},
        {"home/via_up/x", "", EACCES, "is root's but is reached through"},
        {"home/root_abs/x", "", EACCES, "which user 65534 controls"},
        {"home/root_rel/x", "home/own", 0, ""},
        // Another user's link, or folder, in a user's folder.
        {"home/others_link/x", "", EACCES, "home/others_link is user 65533's but is reached through"},
        {"home/others/x", "", EACCES, "home/others is user 65533's but is reached through"},
        // A folder of root's that no one else can write is root's place wherever it stands; one
        // that others can write is not.
        {"home/roots/x", "home/roots", 0, ""},
        {"home/roots_open/x", "", EACCES, "home/roots_open is root's but is reached through"},
        // ".." written in the path is a step like any other.
        {"home/own/../own/x", "home/own", 0, ""},
        {"home/../target/x", "", EACCES, "home/.. is root's but is reached through"},
        {"rootdir/../target/x", "target", 0, ""},
        // What cannot be walked.
        {"rootdir/dangling/x", "", ENOENT, "rootdir/missing: No such file or directory"},
        {"rootdir/loop/x", "", ELOOP, "more than 40 symbolic links"},
        {"rootdir/file/x", "", ENOTDIR, "rootdir/file: "},
        {"missing/x", "", ENOENT, "missing: "},
    };
    for (const Case& c : cases) {
        const ResolvedPlace place = resolve_holder(at(c.path));
        EXPECT_EQ(place.error, c.error) << c.path << ": " << place.reason;
        if (c.error != 0) {
            EXPECT_NE(place.reason.find(c.reason), std::string::npos) << c.path << ": " << place.reason;
            EXPECT_FALSE(place.holder.valid()) << c.path;
            continue;
        }
        ASSERT_TRUE(place.holder.valid()) << c.path;
        EXPECT_TRUE(same_folder(place.holder.get(), at(c.holder))) << c.path;
        EXPECT_EQ(place.name, "x") << c.path;
    }
}

TEST_F(PathResolver, TheLastNameIsLeftToTheCallerAndJudgedByWhoControlsItsFolder) {
    struct Case {
        const char* path;
        uid_t controller;
        bool entry_allowed;  // the file that stands there
    };
    const Case cases[] = {
        {"home/own/log", kUser, true},
        // A hard link of a root file in a user's folder looks like this.
        {"home/roots_file", kUser, false},
        {"rootdir/file", 0, true},
    };
    for (const Case& c : cases) {
        const ResolvedPlace place = resolve_holder(at(c.path));
        ASSERT_EQ(place.error, 0) << c.path << ": " << place.reason;
        EXPECT_EQ(place.controller, c.controller) << c.path;
        struct stat entry {};
        ASSERT_EQ(::fstatat(place.holder.get(), place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW), 0) << c.path;
        std::string reason;
        EXPECT_EQ(entry_allowed(place, entry, reason), c.entry_allowed) << c.path;
        if (!c.entry_allowed) {
            EXPECT_EQ(reason, "roots_file is root's in a folder that user 65534 controls");
        }
    }
    // The last name is not followed, a link there included.
    const ResolvedPlace link = resolve_holder(at("sticky/planted"));
    EXPECT_EQ(link.error, 0) << link.reason;
    EXPECT_EQ(link.name, "planted");
    // A folder named whole: its last link is judged like the others.
    EXPECT_EQ(resolve_folder(at("sticky/planted")).error, EACCES);
    const ResolvedPlace folder = resolve_folder(at("rootdir/rel/"));
    ASSERT_EQ(folder.error, 0) << folder.reason;
    EXPECT_TRUE(same_folder(folder.holder.get(), at("target")));
    EXPECT_EQ(folder.name, "");
}

// A fixed folder whose names decide for every run (the instance lock's, the temporary bases) is
// reached only through folders of root's in which no one but root can rename anything: sticky
// ones, or ones that root alone writes. The run's log folders are reached through folders of
// root's that a group may write (a /var/log of root:syslog 0775).
TEST_F(PathResolver, AFixedFolderIsReachedOnlyThroughFoldersInWhichRootAloneRenames) {
    struct Case {
        const char* path;
        const char* reached;  // "" when refused
        const char* reason;
        bool log_folder_rule;  // whether the log folders' rule reaches it
    };
    const char* const kGroupRenames =
        " can be written by group or others and is not sticky: users other than root can rename what is in it";
    const std::string group = std::string("group") + kGroupRenames;
    const std::string open = std::string("open") + kGroupRenames;
    const Case cases[] = {
        {"target", "target", "", true},
        {"rootdir/rel", "target", "", true},
        {"sticky/roots", "target", "", true},
        {"sticky/inner", "sticky/inner", "", true},
        {"group_sticky/inner", "group_sticky/inner", "", true},
        // A folder of root's that a group, or everyone, may write and that is not sticky: on the
        // way, at the end, or where a link of root's leads.
        {"group/inner", "", group.c_str(), true},
        {"open/inner", "", open.c_str(), true},
        {"group", "", group.c_str(), true},
        {"rootdir/to_group", "", group.c_str(), true},
        // A folder of root's, or a link that leads only to the user's own things, in a user's folder.
        {"home/roots", "", "home is a folder of user 65534, not of root", false},
        {"home/rel", "", "home is a folder of user 65534, not of root", false},
        // A folder of a user's at the end.
        {"home", "", "home is a folder of user 65534, not of root", false},
    };
    for (const Case& c : cases) {
        const ResolvedPlace place = resolve_root_folder(at(c.path));
        // The same path for a path that an administrator names.
        EXPECT_EQ(resolve_folder(at(c.path)).error, 0) << c.path;
        EXPECT_EQ(resolve_root_holder_making(at(c.path) + "/x", 0755).error == 0, c.log_folder_rule) << c.path;
        if (*c.reached == '\0') {
            EXPECT_EQ(place.error, EACCES) << c.path;
            EXPECT_NE(place.reason.find(c.reason), std::string::npos) << c.path << ": " << place.reason;
            continue;
        }
        ASSERT_EQ(place.error, 0) << c.path << ": " << place.reason;
        EXPECT_TRUE(same_folder(place.holder.get(), at(c.reached))) << c.path;
    }
    // Made, the missing folders too, where the way is root's alone; nothing made past a refusal.
    EXPECT_EQ(resolve_root_folder(at("rootdir/new/deeper"), true, 0755).error, 0);
    EXPECT_TRUE(fs::is_directory(at("rootdir/new/deeper")));
    for (const char* refused : {"home/new", "group/new", "group/inner/new"}) {
        EXPECT_EQ(resolve_root_folder(at(refused), true, 0755).error, EACCES) << refused;
        EXPECT_FALSE(fs::exists(at(refused))) << refused;
    }
}

TEST_F(PathResolver, PathsThatCannotNameAnything) {
    EXPECT_EQ(resolve_holder("").error, ENOENT);
    const ResolvedPlace too_long = resolve_holder(root_ + "/" + std::string(5000, 'a') + "/x");
    EXPECT_EQ(too_long.error, ENAMETOOLONG);
    EXPECT_NE(too_long.reason.find("File name too long"), std::string::npos) << too_long.reason;
    const ResolvedPlace name_too_long = resolve_holder(root_ + "/" + std::string(300, 'a') + "/x");
    EXPECT_EQ(name_too_long.error, ENAMETOOLONG) << name_too_long.reason;
}

TEST_F(PathResolver, ARelativePathStartsInTheWorkingFolderUnderItsOwner) {
    const fs::path before = fs::current_path();
    fs::current_path(at("home"));
    const ResolvedPlace own = resolve_holder("rel/x");
    const ResolvedPlace out = resolve_holder("../target/x");
    fs::current_path(before);
    ASSERT_EQ(own.error, 0) << own.reason;
    EXPECT_TRUE(same_folder(own.holder.get(), at("home/own")));
    EXPECT_EQ(own.controller, kUser);
    EXPECT_EQ(out.error, EACCES);
    EXPECT_EQ(out.reason, ".. is root's but is reached through the working folder, which user 65534 controls");
}

// Each missing folder is made, in a user's place as that user's (every level of it), in a place
// of root's as root's; nothing is made past a refusal.
TEST_F(PathResolver, MissingFoldersAreMadeAsTheirPlacesOwnersAndOnlyThere) {
    const ResolvedPlace made = resolve_holder_making(at("home/own/a/b/out"), 0700);
    ASSERT_EQ(made.error, 0) << made.reason;
    EXPECT_TRUE(same_folder(made.holder.get(), at("home/own/a/b")));
    EXPECT_EQ(made.name, "out");
    EXPECT_FALSE(fs::exists(at("home/own/a/b/out")));
    for (const char* folder : {"home/own/a", "home/own/a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat(at(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, kUser) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    // The whole path made, the last folder too.
    EXPECT_EQ(resolve_folder_making(at("rootdir/c/d"), 0755).error, 0);
    EXPECT_TRUE(fs::is_directory(at("rootdir/c/d")));
    for (const char* folder : {"rootdir/c", "rootdir/c/d"}) {
        struct stat st {};
        ASSERT_EQ(::stat(at(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, 0u) << folder;
    }
    // Nothing is made past a refusal.
    EXPECT_EQ(resolve_holder_making(at("sticky/planted/new/out"), 0700).error, EACCES);
    EXPECT_FALSE(fs::exists(at("target/new")));
}

}  // namespace
}  // namespace vk
