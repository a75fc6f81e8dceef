// A log is opened once where it stands and written through that descriptor alone: what stands at
// its place decides whether it is used, and whatever is put there later receives nothing. A copy
// at a path that the administrator named is used only when the file there may be written in the
// place that the path reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log_files.h"
#include "open_logs.h"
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

// A copy at a path that the administrator named: the file found at its place is checked once it
// is open. In a folder that a user controls only that user's file, or root's with that one link
// (the run's own copy from an earlier run); in a folder of root's that others can write only a
// file with one link; in a folder of root's alone whatever root put there. A file refused is
// neither written nor emptied.
TEST_F(OpenLogs, CopyIsWrittenOnlyIntoAFileThatMayBeWrittenWhereItStands) {
    const auto folder_of = [this](const std::string& name, uid_t owner, mode_t mode) {
        fs::create_directories(folder_ / name);
        EXPECT_EQ(::chown((folder_ / name).c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod((folder_ / name).c_str(), mode), 0);
    };
    folder_of("home", kUser, 0755);
    folder_of("sticky", 0, 01777);
    folder_of("roots", 0, 0755);
    folder_of("elsewhere", 0, 0700);
    write_file(folder_ / "elsewhere/secret", "secret");
    struct Case {
        const char* path;     // below the fixture
        uid_t owner;          // of the file made there
        bool hard_link;       // the file is a second name of elsewhere/secret (root's) instead
        const char* refusal;  // what the console says after "is not used: " ("" when used)
    };
    const Case cases[] = {
        {"home/own.log", kUser, false, ""},
        {"home/earlier_run.log", 0, false, ""},
        {"home/linked.log", 0, true,
         "linked.log is a file of root's with 2 links in a folder that user 65534 controls"},
        {"home/other.log", kOtherUser, false, "other.log is user 65533's in a folder that user 65534 controls"},
        {"sticky/users.log", kUser, false, ""},
        {"sticky/roots.log", 0, false, ""},
        {"sticky/linked.log", 0, true,
         "linked.log is a file of root's with 2 links in a folder that other users can write"},
        {"roots/linked.log", 0, true, ""},
    };
    for (const Case& c : cases) {
        const fs::path path = folder_ / c.path;
        if (c.hard_link) {
            fs::create_hard_link(folder_ / "elsewhere/secret", path);
        } else {
            write_file(path, "kept");
            ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0) << c.path;
        }
        ResolvedPlace place = resolve_holder(path.string());
        ASSERT_EQ(place.error, 0) << c.path << ": " << place.reason;
        LogPlace log;
        log.folder = place.holder.get();
        log.name = place.name;
        log.shown = path.string();
        log.access = O_WRONLY;
        log.copy = &place;
        OpenedLog opened = open_log_once(log);
        const bool used = *c.refusal == '\0';
        EXPECT_EQ(opened.fd.valid(), used) << c.path;
        EXPECT_EQ(notices_text(),
                  used ? std::string() : "The log file " + path.string() + " is not used: " + c.refusal + "\n")
            << c.path;
        if (!used) {
            EXPECT_EQ(read_file(path), c.hard_link ? "secret" : "kept") << c.path << ": a refused file was changed";
        }
        if (c.hard_link) fs::remove(path);
    }
    EXPECT_EQ(read_file(folder_ / "elsewhere/secret"), "secret");
}

}  // namespace
}  // namespace vk::detail
