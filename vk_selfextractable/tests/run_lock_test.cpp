// Whether a run is alive: the one process-id parser, the instance lock file (what a broken one
// is and that it is replaced, under the replacement lock; who holds a live one; the deadline past
// which a held one is replaced), and the lock of an extraction folder's marker, each held
// through the descriptor that the run's processes share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "model/leftovers.h"
#include "model/run_deadline.h"
#include "model/single_instance.h"
#include "vk_common_utility/run_lock.h"
#include "vk_common_utility/sleep.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

const std::string kOwnPid = std::to_string(::getpid());

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/vk-run-lock-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A process that holds the lock of the open file behind `fd` (shared with it, as a plug-in
// shares the run's locks) until it is stopped; the caller's own copy is closed.
class SharingProcess {
public:
    explicit SharingProcess(UniqueFd fd) {
        pid_ = ::fork();
        // The child keeps its copy of `fd`; ours goes when the parameter does.
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
        fd.reset();
    }
    ~SharingProcess() { stop(); }
    pid_t pid() const { return pid_; }
    SharingProcess(const SharingProcess&) = delete;
    SharingProcess& operator=(const SharingProcess&) = delete;
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(ProcessId, OnlyWhatThePackageWritesReadsAsOne) {
    EXPECT_EQ(parse_process_id("12"), 12u);
    EXPECT_EQ(parse_process_id("1"), 1u);
    EXPECT_EQ(parse_process_id("4194304"), 4194304u);
    for (const char* text : {"+12", " 12", "12 ", "012", "12\n", "", "abc", "0", "-1", "1a", "4194305", "99999999999",
                             "18446744073709551628"}) {
        EXPECT_FALSE(parse_process_id(text).has_value()) << '"' << text << '"';
    }
}

TEST(InstanceLockFile, IsCreatedWithTheOwnProcessIdAndRefusedWhileAnyProcessSharesIt) {
    Scratch scratch;
    const std::string path = scratch / ".lock";
    LockTaking taking;
    taking.stale_pid = 1;
    const mode_t umask_before = ::umask(0);
    UniqueFd first = take_lock_file(path, taking);
    ::umask(umask_before);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(taking.stale_pid, 0u);
    EXPECT_EQ(read_file(path), kOwnPid);
    for (const std::string& own : {path, path + ".replacement"}) {
        struct stat st {};
        ASSERT_EQ(::stat(own.c_str(), &st), 0) << own;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << own << ": nobody but root may open (and lock) it";
    }

    // The process that took it is gone (its descriptor closed), one that shares it lives on.
    SharingProcess plugin(std::move(first));
    EXPECT_FALSE(take_lock_file(path, taking).valid());
    EXPECT_EQ(read_file(path), kOwnPid) << "a refused run leaves the lock file alone";
    EXPECT_EQ(taking.holders.text().rfind("process " + std::to_string(plugin.pid()) + " (", 0), 0u)
        << taking.holders.text();
    plugin.stop();
    UniqueFd next = take_lock_file(path, taking);
    EXPECT_TRUE(next.valid());
    EXPECT_EQ(taking.stale_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(taking.holders.text(), "");
}

// What stands at the lock file's place when no run holds it: taken over when it is a lock
// file of the package's (its process id then names the stale run), else replaced. Nothing is
// ever opened blocking.
TEST(InstanceLockFile, BrokenOneIsReplacedWithoutWaiting) {
    struct Case {
        const char* label;
        std::function<void(const std::string&)> plant;
        std::uint32_t stale;
    };
    const auto text = [](const std::string& content, mode_t mode = 0600) {
        return [content, mode](const std::string& path) { write_file(path, content, mode); };
    };
    const Case cases[] = {
        {"pid", text("12"), 12},
        {"plus", text("+12"), 0},
        {"blank", text(" 12"), 0},
        {"leading zero", text("012"), 0},
        {"line end", text("12\n"), 0},
        {"empty", text(""), 0},
        {"letters", text("abc"), 0},
        {"huge", text("99999999999"), 0},
        {"beyond the kernel's ids", text("4194305"), 0},
        {"not UTF-8", text("\xff\xfe"), 0},
        {"written by others", text("12", 0666), 0},
        // Anyone could open it and hold a shared lock on it.
        {"readable by others", text("12", 0644), 0},
        {"readable by the group", text("12", 0640), 0},
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, 0},
        {"folder",
         [](const std::string& path) {
             fs::create_directories(path + "/inner");
             write_file(path + "/inner/file", "x");
         },
         0},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        c.plant(path);
        LockTaking taking;
        taking.stale_pid = 7;
        UniqueFd lock = take_lock_file(path, taking);
        EXPECT_TRUE(lock.valid()) << c.label;
        EXPECT_EQ(taking.stale_pid, c.stale) << c.label;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.label;
        ASSERT_TRUE(S_ISREG(st.st_mode)) << c.label;  // read below: a FIFO would hold the test
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.label;
        EXPECT_EQ(read_file(path), kOwnPid) << c.label;
    }
}

TEST(InstanceLockFile, SymbolicLinkIsRefusedAndKept) {
    Scratch scratch;
    write_file(scratch / "target", "keep");
    ASSERT_EQ(::symlink((scratch / "target").c_str(), (scratch / ".lock").c_str()), 0);
    LockTaking taking;
    EXPECT_FALSE(take_lock_file(scratch / ".lock", taking).valid());
    EXPECT_EQ(read_file(scratch / "target"), "keep");
}

// While another run replaces the lock file (it holds the replacement lock), nothing at the lock
// file's place is removed or created: what stands there may be that run's new lock file.
TEST(InstanceLockFile, NothingIsReplacedWhileAnotherRunReplacesIt) {
    set_sleep_hook([](std::uint64_t) {});
    for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        write_file(path, "not-a-pid", mode);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        {
            const UniqueFd other_run = take_replacement_lock(path);
            ASSERT_TRUE(other_run.valid());
            LockTaking taking;
            EXPECT_FALSE(take_lock_file(path, taking).valid()) << mode;
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0) << mode;
            EXPECT_EQ(after.st_ino, before.st_ino) << mode;
            EXPECT_EQ(read_file(path), "not-a-pid") << mode;
        }
        LockTaking taking;
        EXPECT_TRUE(take_lock_file(path, taking).valid()) << mode << ": free once the other run is done";
    }
    set_sleep_hook(nullptr);
}

// A lock that a process of a killed run still holds: refused, naming the holder, until the
// deadline recorded for that very lock file has passed; then a new lock file is made, and the
// holder keeps the old one.
TEST(InstanceLockFile, HeldLockRefusesUntilItsRunsDeadlineHasPassed) {
    struct Case {
        const char* label;
        // Plants the deadline file for the lock file open on the descriptor.
        std::function<void(const std::string& path, int fd)> plant;
        bool taken;
    };
    const auto deadline_in = [](std::int64_t seconds, mode_t mode = 0600) {
        return [seconds, mode](const std::string& path, int fd) {
            const auto deadline = static_cast<std::int64_t>(boot_clock_seconds()) + seconds;
            ASSERT_TRUE(write_run_deadline(path, fd, static_cast<std::uint64_t>(deadline)));
            ASSERT_EQ(::chmod(run_deadline_path(path).c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"no deadline", [](const std::string&, int) {}, false},
        {"deadline ahead", deadline_in(600), false},
        {"deadline passed", deadline_in(-1), true},
        {"deadline now", deadline_in(0), true},
        {"passed, readable by others", deadline_in(-1, 0644), false},
        {"passed, of another lock file",
         [](const std::string& path, int) {
             write_file(run_deadline_path(path), "1 2 " + std::to_string(boot_clock_seconds() - 1) + "\n");
         },
         false},
        {"passed, not numbers", [](const std::string& path, int) { write_file(run_deadline_path(path), "x y z\n"); },
         false},
        {"a folder", [](const std::string& path, int) { fs::create_directory(run_deadline_path(path)); }, false},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        LockTaking taking;
        UniqueFd killed_run = take_lock_file(path, taking);
        ASSERT_TRUE(killed_run.valid()) << c.label;
        c.plant(path, killed_run.get());
        struct stat held {};
        ASSERT_EQ(::fstat(killed_run.get(), &held), 0);
        SharingProcess helper(std::move(killed_run));

        UniqueFd next = take_lock_file(path, taking);
        EXPECT_EQ(next.valid(), c.taken) << c.label;
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0) << c.label;
        EXPECT_EQ(now.st_ino != held.st_ino, c.taken) << c.label << ": a new lock file only past the deadline";
        if (c.taken) {
            EXPECT_EQ(read_file(path), kOwnPid) << c.label;
            EXPECT_FALSE(fs::exists(run_deadline_path(path))) << c.label << ": the killed run's deadline goes";
        } else {
            EXPECT_EQ(taking.holders.text().rfind("process " + std::to_string(helper.pid()) + " (", 0), 0u)
                << c.label << ": " << taking.holders.text();
        }
    }
}

TEST(ExtractionMarker, NamesItsProcessAndNothingElseReadsAsOne) {
    EXPECT_EQ(extraction_marker_pid(extraction_marker_text(4194304)), 4194304u);
    EXPECT_EQ(extraction_marker_pid(extraction_marker_text(1)), 1u);
    const std::string good = extraction_marker_text(4321);
    const std::string head = good.substr(0, good.size() - 5);
    for (const std::string& text :
         {std::string(), std::string("4321\n"), good.substr(0, good.size() - 1), good + "x", head + "04321\n",
          head + "+4321\n", head + " 4321\n", head + "43a1\n", head + "4194305\n", head + "99999999999\n",
          head + "4321\n\n", std::string("extraction folder of an update package run, process 4321\n")}) {
        EXPECT_FALSE(extraction_marker_pid(text).has_value()) << text;
    }
}

// Below a base folder: the folder of this (live) run, a folder whose marker a process of a
// killed run still shares, and a dead run's folder; only the last is removed.
TEST(ExtractionMarker, FolderIsRemovedOnlyOnceNoProcessOfItsRunSharesTheMarker) {
    Scratch base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const std::string own = base / "0f4e1c2a-9b3d-4e5f-8a7b-6c5d4e3f2a1b";
    const std::string shared = base / "1f4e1c2a-9b3d-4e5f-9a7b-6c5d4e3f2a1b";
    const std::string dead = base / "2f4e1c2a-9b3d-4e5f-aa7b-6c5d4e3f2a1b";
    for (const std::string& folder : {own, shared, dead}) ASSERT_EQ(::mkdir(folder.c_str(), 01700), 0);
    ASSERT_TRUE(write_extraction_marker(own));
    const std::string marker_text = extraction_marker_text(4321);
    write_file(shared + "/" + kExtractionMarkerName, marker_text, 0600);
    write_file(dead + "/" + kExtractionMarkerName, marker_text, 0600);
    UniqueFd shared_marker(::open((shared + "/" + kExtractionMarkerName).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(shared_marker.get(), LOCK_EX | LOCK_NB), 0);
    SharingProcess plugin(std::move(shared_marker));

    remove_leftovers_of_earlier_runs({base.path()}, "", 0);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_EQ(read_file(own + "/" + kExtractionMarkerName), extraction_marker_text(::getpid()));
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(dead));

    plugin.stop();
    remove_leftovers_of_earlier_runs({base.path()}, "", 0);
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(own));
}

}  // namespace
}  // namespace vk
