// A log is opened once where it stands and written through that descriptor alone: what stands at
// its place decides whether it is used, and whatever is put there later receives nothing. A copy
// at a path that the administrator named is used only when the file there may be written in the
// place that the path reached, and never when it is a file of the run's own. The debug log is a
// file of its run's own making.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "copy_mark.h"
#include "debug_log.h"
#include "log_files.h"
#include "open_logs.h"
#include "vk_common_utility/files/own_files.h"
#include "vk_logger/logger.h"

namespace vk::detail {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string notices_text() {
    std::string text;
    for (const ConsoleText& line : take_log_notices()) text += line.text() + "\n";
    return text;
}

// Opens the copy at `path` as set-up does: its folder reached by the resolver, the file judged
// there.
OpenedLog open_copy(const fs::path& path) {
    const ResolvedPlace place = resolve_holder(path.string());
    if (place.error != 0) {
        ADD_FAILURE() << path << ": " << place.reason;
        return OpenedLog();
    }
    LogPlace log;
    log.folder = place.holder.get();
    log.name = place.name;
    log.shown = path.string();
    log.access = O_WRONLY;
    log.copy = &place;
    return open_log_once(log);
}

class OpenLogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the owners of the fixture need root";
        folder_ = fs::temp_directory_path() / ("vk-open-logs-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0755);
        held_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        (void)take_log_notices();
    }
    void TearDown() override {
        hold_log(HeldLog::Package, UniqueFd());
        forget_own_files();
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    // Opens the log `name` of the fixture's folder once and holds it as the package log.
    OpenedLog open_and_hold(const std::string& name) {
        LogPlace place;
        place.folder = held_.get();
        place.name = name;
        place.shown = (folder_ / name).string();
        place.access = O_WRONLY;
        OpenedLog opened = open_log_once(place);
        hold_log(HeldLog::Package, UniqueFd(opened.fd.valid() ? ::dup(opened.fd.get()) : -1));
        return opened;
    }
    fs::path folder_;
    UniqueFd held_;
};

TEST_F(OpenLogs, WhatHappensToThePathBetweenTwoLines) {
    struct Case {
        const char* name;
        void (*between)(const fs::path& log, const fs::path& folder);
        const char* log_after;    // content at the log path afterwards (nullptr: no file)
        const char* moved_after;  // content of folder/moved afterwards (nullptr: no file)
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&, const fs::path&) {}, "old|one|two|", nullptr},
        // The lines go to the file removed: the name is never made again.
        {"removed", [](const fs::path& log, const fs::path&) { fs::remove(log); }, nullptr, nullptr},
        {"replaced",
         [](const fs::path& log, const fs::path& folder) {
             fs::rename(log, folder / "moved");
             write_file(log, "new|");
         },
         "new|", "old|one|two|"},
        {"hard_link_of_another_file",
         [](const fs::path& log, const fs::path& folder) {
             fs::rename(log, folder / "moved");
             write_file(folder / "victim", "victim|");
             fs::create_hard_link(folder / "victim", log);
         },
         "victim|", "old|one|two|"},
        {"truncated", [](const fs::path& log, const fs::path&) { write_file(log, ""); }, "two|", nullptr},
        {"made_a_link",
         [](const fs::path& log, const fs::path& folder) {
             fs::rename(log, folder / "moved");
             fs::create_symlink(folder / "elsewhere", log);
         },
         nullptr, "old|one|two|"},
    };
    for (const Case& c : cases) {
        const fs::path log = folder_ / (std::string(c.name) + ".txt");
        fs::remove(folder_ / "moved");
        write_file(log, "old|");
        ASSERT_TRUE(open_and_hold(log.filename()).fd.valid()) << c.name;
        ASSERT_EQ(append_to_log(HeldLog::Package, "one|"), LogWrite::Written) << c.name;
        c.between(log, folder_);
        EXPECT_EQ(append_to_log(HeldLog::Package, "two|"), LogWrite::Written) << c.name;
        if (c.log_after == nullptr) {
            EXPECT_FALSE(fs::exists(log)) << c.name << ": a log write made the file, or wrote through the link";
        } else {
            EXPECT_EQ(read_file(log), c.log_after) << c.name;
        }
        if (c.moved_after != nullptr) {
            EXPECT_EQ(read_file(folder_ / "moved"), c.moved_after) << c.name;
        }
        EXPECT_FALSE(fs::exists(folder_ / "elsewhere")) << c.name;
        fs::remove(folder_ / "victim");
    }
    hold_log(HeldLog::Package, UniqueFd());
    EXPECT_EQ(append_to_log(HeldLog::Package, "line"), LogWrite::OpenFailed) << "no log held, none written";
}

// What stands at a log's place when it is opened: a regular file is appended to as it is, nothing
// is made with the logs' mode whatever the umask, a link is removed (its target untouched) and the
// log made in its place; a FIFO, a folder is not used, and the console is told. None of it waits.
TEST_F(OpenLogs, WhatStandsAtTheLogsPlaceDecides) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& log)> plant;
        bool used;
        const char* notice;  // what the console is told, after the path ("" for nothing)
    };
    const Case cases[] = {
        {"regular", [](const fs::path& log) { write_file(log, "old|"); }, true, ""},
        {"missing", [](const fs::path&) {}, true, ""},
        {"link",
         [this](const fs::path& log) {
             write_file(folder_ / "victim", "victim");
             fs::create_symlink(folder_ / "victim", log);
         },
         true, " was a symbolic link: the link is removed and the log written in its place\n"},
        {"fifo", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, false,
         " is not used: it is a FIFO, not a regular file\n"},
        {"folder", [](const fs::path& log) { fs::create_directory(log); }, false,
         " is not used: it is a folder, not a regular file\n"},
    };
    const mode_t umask_before = ::umask(0);
    for (const Case& c : cases) {
        const fs::path log = folder_ / (std::string(c.name) + ".txt");
        c.plant(log);
        const OpenedLog opened = open_and_hold(log.filename());
        EXPECT_EQ(opened.fd.valid(), c.used) << c.name;
        EXPECT_EQ(notices_text(), *c.notice == '\0' ? std::string() : "The log file " + log.string() + c.notice)
            << c.name;
        if (!c.used) continue;
        ASSERT_EQ(append_to_log(HeldLog::Package, "line|"), LogWrite::Written) << c.name;
        EXPECT_EQ(read_file(log), std::string(c.name) == "regular" ? "old|line|" : "line|") << c.name;
        EXPECT_FALSE(fs::is_symlink(log)) << c.name;
        if (opened.made) {
            EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
                << c.name;
        }
    }
    ::umask(umask_before);
    EXPECT_EQ(read_file(folder_ / "victim"), "victim");
}

// A copy at a path that the administrator named: the file found at its place is judged once it is
// open, by what no user can change. In a folder that a user controls only that user's file (a file
// of root's there is refused whatever its links: the user can add and remove its names); in a
// folder of root's that others can write, sticky or not, only a copy that a run made, which
// carries the mark; in a folder of root's alone whatever root put there. A copy that the run makes
// is given to the user who controls its folder, or marked, before its first line, and the next
// run takes it again. A file refused is neither written nor changed.
TEST_F(OpenLogs, CopyIsWrittenOnlyIntoAFileThatMayBeWrittenWhereItStands) {
    const auto folder_of = [this](const std::string& name, uid_t owner, gid_t group, mode_t mode) {
        fs::create_directories(folder_ / name);
        EXPECT_EQ(::chown((folder_ / name).c_str(), owner, group), 0);
        EXPECT_EQ(::chmod((folder_ / name).c_str(), mode), 0);
    };
    folder_of("home", kUser, kUser, 0755);
    folder_of("roots", 0, 0, 0755);
    folder_of("group", 0, kUser, 0775);
    folder_of("sticky", 0, 0, 01777);
    folder_of("elsewhere", 0, 0, 0700);
    write_file(folder_ / "elsewhere/secret", "secret");
    enum class Stands { Nothing, UsersFile, OtherUsersFile, RootsFile, SecondNameOfRootsFile };
    struct Case {
        const char* path;  // below the fixture, without ".log"
        Stands stands;
        bool marked;          // the file there carries the mark of a copy
        const char* refusal;  // what the console says after "is not used: " and the file's name ("" when used)
    };
    const char* const kNotMade = " is root's, not a copy that a run of the package made, in a folder that other users "
                                 "can write";
    const char* const kUsersFolder = " is root's in a folder that user 65534 controls";
    const Case cases[] = {
        {"home/made", Stands::Nothing, false, ""},
        {"home/own", Stands::UsersFile, false, ""},
        {"home/other", Stands::OtherUsersFile, false, " is user 65533's in a folder that user 65534 controls"},
        {"home/root_one_link", Stands::RootsFile, false, kUsersFolder},
        {"home/root_marked", Stands::RootsFile, true, kUsersFolder},
        {"home/root_two_links", Stands::SecondNameOfRootsFile, false, kUsersFolder},
        {"roots/made", Stands::Nothing, false, ""},
        {"roots/root_one_link", Stands::RootsFile, false, ""},
        {"roots/root_two_links", Stands::SecondNameOfRootsFile, false, ""},
        {"roots/users", Stands::UsersFile, false, ""},
        {"group/made", Stands::Nothing, false, ""},
        {"group/root_one_link", Stands::RootsFile, false, kNotMade},
        {"group/root_two_links", Stands::SecondNameOfRootsFile, false, kNotMade},
        {"group/users", Stands::UsersFile, false,
         " is user 65534's, not a copy that a run of the package made, in a folder that other users can write"},
        {"group/root_marked", Stands::RootsFile, true, ""},
        {"sticky/made", Stands::Nothing, false, ""},
        {"sticky/root_one_link", Stands::RootsFile, false, kNotMade},
        {"sticky/root_two_links", Stands::SecondNameOfRootsFile, false, kNotMade},
        {"sticky/root_marked", Stands::RootsFile, true, ""},
    };
    for (const Case& c : cases) {
        const std::string label = c.path;
        const fs::path path = folder_ / (label + ".log");
        const std::string name = path.filename().string();
        switch (c.stands) {
            case Stands::Nothing: break;
            case Stands::UsersFile:
            case Stands::OtherUsersFile:
            case Stands::RootsFile: {
                write_file(path, "kept");
                const uid_t owner = c.stands == Stands::UsersFile        ? kUser
                                    : c.stands == Stands::OtherUsersFile ? kOtherUser
                                                                         : 0;
                ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << label;
                break;
            }
            case Stands::SecondNameOfRootsFile: fs::create_hard_link(folder_ / "elsewhere/secret", path); break;
        }
        if (c.marked) {
            const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(mark_as_copy(fd.get())) << label << ": " << std::strerror(errno);
        }
        struct stat folder {};
        ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0) << label;
        const uid_t folder_owner = folder.st_uid;
        OpenedLog opened = open_copy(path);
        const bool used = *c.refusal == '\0';
        EXPECT_EQ(opened.fd.valid(), used) << label;
        EXPECT_EQ(notices_text(),
                  used ? std::string() : "The log file " + path.string() + " is not used: " + name + c.refusal + "\n")
            << label;
        if (!used) {
            EXPECT_EQ(read_file(path), c.stands == Stands::SecondNameOfRootsFile ? "secret" : "kept")
                << label << ": a refused file was changed";
            continue;
        }
        if (c.stands != Stands::Nothing) continue;
        // Made by the run: the user's in the user's folder (with the folder's group), else root's
        // and marked, before anything is written; the next run takes it again.
        EXPECT_TRUE(opened.made) << label;
        struct stat made {};
        ASSERT_EQ(::fstat(opened.fd.get(), &made), 0) << label;
        EXPECT_EQ(made.st_uid, folder_owner) << label;
        EXPECT_EQ(made.st_size, 0) << label;
        if (folder_owner != 0) {
            EXPECT_EQ(made.st_gid, kUser) << label;
        }
        EXPECT_EQ(marked_as_copy(opened.fd.get()), folder_owner == 0) << label;
        opened = OpenedLog();
        OpenedLog again = open_copy(path);
        EXPECT_TRUE(again.fd.valid()) << label << ": the next run does not take the copy it made";
        EXPECT_FALSE(again.made) << label;
        EXPECT_EQ(notices_text(), "") << label;
    }
    EXPECT_EQ(read_file(folder_ / "elsewhere/secret"), "secret");
}

// A copy never lands on a file of the run's own: neither at the place of one (the name in the
// folder, whatever stands there, nothing made there), nor on a second name of one (what stands at
// such a place, or a file the run holds). Nothing there is written, made or removed.
TEST_F(OpenLogs, CopyNeverTakesAFileOfTheRunsOwn) {
    fs::create_directories(folder_ / "roots");
    const UniqueFd own_folder(::open((folder_ / "roots").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    write_file(folder_ / "roots/record.json", "record");
    write_file(folder_ / "roots/held.txt", "held");
    const UniqueFd held(::open((folder_ / "roots/held.txt").c_str(), O_RDONLY | O_CLOEXEC));
    claim_own_place(own_folder.get(), "record.json", "the XARN record");
    claim_own_place(own_folder.get(), ".lock", "the instance lock file");
    claim_own_file(held.get(), "the package log");
    fs::create_hard_link(folder_ / "roots/record.json", folder_ / "record_link.json");
    fs::create_hard_link(folder_ / "roots/held.txt", folder_ / "held_link.txt");
    fs::rename(folder_ / "roots/held.txt", folder_ / "roots/held_moved.txt");
    struct Case {
        std::string path;
        const char* what;
    };
    const Case cases[] = {
        {"roots/record.json", "the XARN record"},
        {"roots/.lock", "the instance lock file"},  // nothing stands there yet
        {"record_link.json", "the XARN record"},
        {"held_link.txt", "the package log"},
        {"roots/held_moved.txt", "the package log"},
    };
    for (const Case& c : cases) {
        const fs::path path = folder_ / c.path;
        const std::string before = fs::exists(path) ? read_file(path) : "(none)";
        EXPECT_FALSE(open_copy(path).fd.valid()) << c.path;
        EXPECT_EQ(notices_text(), "The log file " + path.string() + " is not used: it is " + c.what + "\n") << c.path;
        EXPECT_EQ(fs::exists(path) ? read_file(path) : "(none)", before) << c.path;
    }
    // Another name in the same folder is no file of the run's.
    EXPECT_TRUE(open_copy(folder_ / "roots/copy.txt").fd.valid());
    EXPECT_EQ(notices_text(), "");
}

// A log's name fits a folder's longest name: the package's name is cut, never inside a
// character, and the suffix stays whole.
TEST(LogFileName, ThePackagesNameIsCutToFit) {
    struct Case {
        std::string base;
        std::string suffix;
        std::string expected;
    };
    const std::string e_acute = "\xc3\xa9";
    const Case cases[] = {
        {"PKG", ".log", "PKG.log"},
        {std::string(251, 'p'), ".log", std::string(251, 'p') + ".log"},
        {std::string(252, 'p'), ".log", std::string(251, 'p') + ".log"},
        {std::string(250, 'p'), "_0123456789abcdef_debug_log.txt",
         std::string(255 - 31, 'p') + "_0123456789abcdef_debug_log.txt"},
        // The cut would fall between the two bytes of the character: the whole character goes.
        {std::string(250, 'p') + e_acute + "xyz", ".txt", std::string(250, 'p') + ".txt"},
        {std::string(249, 'p') + e_acute + "xyz", ".txt", std::string(249, 'p') + e_acute + ".txt"},
    };
    for (const Case& c : cases) {
        const std::string name = log_file_name(c.base, c.suffix);
        EXPECT_EQ(name, c.expected) << c.base.size() << c.suffix;
        EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
    }
}

class DebugLogs : public OpenLogs {};

// The debug log is a new file under a name of its own, locked for as long as its run holds it;
// the clean-up of ended runs removes only such files whose lock is free, root's, named as a debug
// log, never this run's own, never another file.
TEST_F(DebugLogs, EachRunMakesItsOwnAndOnlyEndedRunsLogsAreRemoved) {
    MadeDebugLog first = make_debug_log(held_.get(), "PKG");
    MadeDebugLog second = make_debug_log(held_.get(), "PKG");
    ASSERT_TRUE(first.fd.valid());
    ASSERT_TRUE(second.fd.valid());
    EXPECT_NE(first.name, second.name);
    for (const MadeDebugLog* made : {&first, &second}) {
        EXPECT_TRUE(is_debug_log_name(made->name)) << made->name;
        EXPECT_EQ(made->name.rfind("PKG_", 0), 0u) << made->name;
        const UniqueFd other(::open((folder_ / made->name).c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << made->name << ": not locked";
    }
    // A long package name is cut so that the name fits.
    const MadeDebugLog long_named = make_debug_log(held_.get(), std::string(250, 'p'));
    ASSERT_TRUE(long_named.fd.valid()) << std::strerror(errno);
    EXPECT_EQ(long_named.name.size(), static_cast<std::size_t>(NAME_MAX));

    // Ended: its descriptor closed. Kept: the live one, this run's own (claimed), a name of the
    // older form, a user's file and a link under a debug log's name.
    const std::string ended = first.name;
    first.fd.reset();
    MadeDebugLog own = make_debug_log(held_.get(), "PKG");
    claim_own_file(own.fd.get(), "the debug log of this run");
    const std::string old_form = "PKG1234_debug_log.txt";
    const std::string users = "PKG_00112233445566ff_debug_log.txt";
    const std::string link = "PKG_ffeeddccbbaa0099_debug_log.txt";
    write_file(folder_ / old_form, std::string(600000, 'o'));
    write_file(folder_ / users, "user's");
    ASSERT_EQ(::chown((folder_ / users).c_str(), kUser, kUser), 0);
    fs::create_symlink(folder_ / old_form, folder_ / link);
    remove_ended_runs_debug_logs(held_.get(), folder_.string() + "/");
    EXPECT_FALSE(fs::exists(folder_ / ended));
    for (const std::string& kept : {second.name, long_named.name, own.name, old_form, users, link}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / kept))) << kept;
    }
    EXPECT_EQ(read_file(folder_ / old_form), std::string(600000, 'o'));
    own.fd.reset();
    remove_ended_runs_debug_logs(held_.get(), folder_.string() + "/");
    EXPECT_TRUE(fs::exists(folder_ / own.name)) << "a file the run claims is never removed";
}

// Whoever can open a debug log can hold its lock and make every later run believe that its run
// lives: no user but root can open one, for reading either.
TEST_F(DebugLogs, NoUserCanOpenADebugLog) {
    const MadeDebugLog made = make_debug_log(held_.get(), "PKG");
    ASSERT_TRUE(made.fd.valid()) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::fstat(made.fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    const std::string path = (folder_ / made.name).string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a user opened " << path;
}

// A debug log that an earlier build made open to every user (0644) may be held by a user, who
// opened it to read: it is kept, as a held log is, and made root's alone, so that no further user
// can open it; the next run that finds it free removes it.
TEST_F(DebugLogs, AHeldLogThatUsersCouldOpenIsClosedToThem) {
    const std::string name = "PKG_00112233445566aa_debug_log.txt";
    write_file(folder_ / name, "an earlier build's log");
    ASSERT_EQ(::chmod((folder_ / name).c_str(), 0644), 0);
    UniqueFd users(::open((folder_ / name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(users.get(), LOCK_EX | LOCK_NB), 0);
    remove_ended_runs_debug_logs(held_.get(), folder_.string() + "/");
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / name).c_str(), &st), 0) << "a held log is kept";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    users.reset();
    remove_ended_runs_debug_logs(held_.get(), folder_.string() + "/");
    EXPECT_FALSE(fs::exists(folder_ / name));
}

// The clean-up removes an ended run's debug log only while its name leads to the file whose lock
// it took: a file put at the name meanwhile (another run's debug log) stays.
TEST_F(DebugLogs, AnEndedRunsLogIsRemovedOnlyWhileItsNameLeadsToTheFileLocked) {
    MadeDebugLog ended = make_debug_log(held_.get(), "PKG");
    ASSERT_TRUE(ended.fd.valid());
    ended.fd.reset();
    write_file(folder_ / "newer", "the log of a live run");
    ASSERT_EQ(::chmod((folder_ / "newer").c_str(), 0600), 0);
    set_debug_log_removal_seam([this](const std::string& name) {
        ASSERT_EQ(::rename((folder_ / "newer").c_str(), (folder_ / name).c_str()), 0);
    });
    remove_ended_runs_debug_logs(held_.get(), folder_.string() + "/");
    set_debug_log_removal_seam(nullptr);
    EXPECT_EQ(read_file(folder_ / ended.name), "the log of a live run");
}

TEST(DebugLogName, OnlyTheFormThatRunsMakeIsADebugLogsName) {
    for (const char* name : {"PKG_0123456789abcdef_debug_log.txt", "_0123456789abcdef_debug_log.txt",
                             "A_B_ffffffffffffffff_debug_log.txt"}) {
        EXPECT_TRUE(is_debug_log_name(name)) << name;
    }
    for (const char* name :
         {"PKG1234_debug_log.txt", "PKG_0123456789ABCDEF_debug_log.txt", "PKG_0123456789abcde_debug_log.txt",
          "PKG-0123456789abcdef_debug_log.txt", "PKG_0123456789abcdef_debug_log.txt.1",
          "0123456789abcdef_debug_log.txt", "PKG_0123456789abcdef.log", ""}) {
        EXPECT_FALSE(is_debug_log_name(name)) << name;
    }
}

}  // namespace
}  // namespace vk::detail
