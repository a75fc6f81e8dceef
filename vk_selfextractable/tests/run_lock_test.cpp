// Whether a run is alive: the one process-id parser, the instance lock files (what a broken one
// is and that it is replaced, under the replacement lock; who holds a live one; the front end's
// own lock, while which nothing is taken over; the deadline past which a held one is replaced,
// in the clock that every time namespace shares), and the lock of an extraction folder's marker,
// each held through the descriptor that the run's processes share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "model/instance_lock_folder.h"
#include "model/leftovers.h"
#include "model/lock_file.h"
#include "model/lock_taking.h"
#include "model/run_deadline.h"
#include "model/shared_clock.h"
#include "model/single_instance.h"
#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/signals/sleep.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

const std::string kOwnPid = std::to_string(::getpid());

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/vk-run-lock-XXXXXX";
        path_ = ::mkdtemp(pattern);
        folder_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // The lock file `name` of the folder, as a run reaches it from the folder it holds.
    LockPath lock(const std::string& name = ".lock") const { return LockPath{folder_.get(), name, path_ + "/" + name}; }

private:
    std::string path_;
    UniqueFd folder_;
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

// Takes the locks of the lock file at `path` as a run does, with a socket that is always free.
InstanceLock take(const LockPath& path, RunLocks& locks, LockTaking& taking) {
    return take_instance_lock_at(
        path, [](UniqueFd&, ConsoleText&) { return InstanceSocket::Bound; }, locks, taking);
}

// A run that took the lock, as far as a test needs one.
struct TakenRun {
    RunLocks locks;
    LockTaking taking;
    explicit TakenRun(const LockPath& path) { EXPECT_EQ(take(path, locks, taking), InstanceLock::Taken); }
};

std::string mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

TEST(InstanceLockFile, IsCreatedWithTheOwnProcessIdAndRefusedWhileAnyProcessSharesIt) {
    Scratch scratch;
    const std::string path = scratch / ".lock";
    const LockPath lock = scratch.lock();
    const mode_t umask_before = ::umask(0);
    TakenRun first(lock);
    ::umask(umask_before);
    EXPECT_EQ(first.taking.stale_pid, 0u);
    EXPECT_EQ(read_file(path), kOwnPid);
    for (const std::string& own : {path, path + ".replacement", path + ".frontend"}) {
        EXPECT_EQ(mode_of(own), "0600") << own << ": nobody but root may open (and lock) it";
    }

    // The front end is gone (its descriptors closed), a program that shares the lock file lives on.
    first.locks.front_end.reset();
    SharingProcess plugin(std::move(first.locks.lock_file));
    RunLocks locks;
    LockTaking taking;
    EXPECT_EQ(take(lock, locks, taking), InstanceLock::AlreadyRunning);
    EXPECT_FALSE(locks.front_end.valid() || locks.lock_file.valid()) << "a refused run keeps nothing";
    EXPECT_EQ(read_file(path), kOwnPid) << "a refused run leaves the lock file alone";
    EXPECT_EQ(taking.reason.text().rfind("The running update's lock is held by process " + std::to_string(plugin.pid()) +
                                      " (",
                                  0),
              0u)
        << taking.reason.text();
    plugin.stop();
    EXPECT_EQ(take(lock, locks, taking), InstanceLock::Taken);
    EXPECT_EQ(taking.stale_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(taking.reason.text(), "");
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
        const LockPath lock = scratch.lock();
        c.plant(path);
        RunLocks locks;
        LockTaking taking;
        taking.stale_pid = 7;
        EXPECT_EQ(take(lock, locks, taking), InstanceLock::Taken) << c.label;
        EXPECT_EQ(taking.stale_pid, c.stale) << c.label;
        ASSERT_EQ(mode_of(path), "0600") << c.label;  // read below: a FIFO would hold the test
        EXPECT_EQ(read_file(path), kOwnPid) << c.label;
    }
}

// The locks beside the lock file are replaced the same way when broken, whatever held the
// broken one: a file others could open (and lock), a FIFO, a folder.
TEST(InstanceLockFile, BrokenLocksBesideItAreReplaced) {
    for (const char* suffix : {".replacement", ".frontend"}) {
        const std::function<void(const std::string&)> plants[] = {
            [](const std::string& path) { write_file(path, "", 0644); },
            [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            [](const std::string& path) { fs::create_directories(path + "/inner"); },
        };
        for (const auto& plant : plants) {
            Scratch scratch;
            const std::string path = scratch / ".lock";
            const LockPath lock = scratch.lock();
            plant(path + suffix);
            // Held as a user could hold a file that others can open.
            UniqueFd other(::open((path + suffix).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (other.valid()) (void)::flock(other.get(), LOCK_SH | LOCK_NB);
            RunLocks locks;
            LockTaking taking;
            EXPECT_EQ(take(lock, locks, taking), InstanceLock::Taken) << suffix << ": " << taking.reason.text();
            EXPECT_EQ(mode_of(path + suffix), "0600") << suffix;
        }
    }
}

// A broken lock file is removed only while it is still the one found broken: what another run
// has put there meanwhile stays.
TEST(InstanceLockFile, RemovesOnlyTheBrokenFileItFound) {
    const std::function<void(const std::string&)> plants[] = {
        [](const std::string& path) { write_file(path, "12", 0644); },
        [](const std::string& path) { fs::create_directories(path + "/inner"); },
    };
    for (const auto& plant : plants) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        const LockPath lock = scratch.lock();
        plant(path);
        struct stat broken {};
        ASSERT_EQ(::lstat(path.c_str(), &broken), 0);
        fs::rename(path, scratch / "aside");
        write_file(path, "34", 0600);
        EXPECT_TRUE(remove_broken(lock, broken));
        EXPECT_EQ(read_file(path), "34") << "another run's new lock file stays";

        fs::remove(path);
        fs::rename(scratch / "aside", path);
        EXPECT_TRUE(remove_broken(lock, broken));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the broken one goes";
    }
}

TEST(InstanceLockFile, SymbolicLinkIsRefusedAndKept) {
    Scratch scratch;
    write_file(scratch / "target", "keep");
    ASSERT_EQ(::symlink((scratch / "target").c_str(), (scratch / ".lock").c_str()), 0);
    RunLocks locks;
    LockTaking taking;
    EXPECT_EQ(take(scratch.lock(), locks, taking), InstanceLock::Refused);
    EXPECT_EQ(taking.reason.text(), "the lock file " + scratch / ".lock" + " is a symbolic link");
    EXPECT_EQ(read_file(scratch / "target"), "keep");
}

// Another file put at the lock file's place between the look and the open is not taken for the
// one looked at: the place is looked at again, and what stands there judged as found.
TEST(InstanceLockFile, FileSwappedInAfterTheLookIsJudgedAnew) {
    struct Case {
        const char* label;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"readable by others", [](const std::string& path) { write_file(path, "12", 0644); }},
        {"another user's",
         [](const std::string& path) {
             write_file(path, "12", 0600);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        const LockPath lock = scratch.lock();
        write_file(path, "34", 0600);
        c.plant(scratch / "swapped");
        struct stat swapped {};
        ASSERT_EQ(::lstat((scratch / "swapped").c_str(), &swapped), 0);
        // Held, so that its number cannot be given to the file made once it is removed.
        const UniqueFd swapped_held(::open((scratch / "swapped").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_TRUE(swapped_held.valid()) << c.label;
        int looks = 0;
        set_lock_file_look_hook([&](const std::string& looked_at) {
            if (looks++ == 0) {
                ASSERT_EQ(::rename((scratch / "swapped").c_str(), looked_at.c_str()), 0);
            }
        });
        UniqueFd fd;
        std::string reason;
        const LockFileOpening opening = open_lock_file_retrying(lock, fd, reason);
        set_lock_file_look_hook(nullptr);
        EXPECT_EQ(opening, LockFileOpening::Opened) << c.label << ": " << reason;
        struct stat opened {};
        ASSERT_EQ(::fstat(fd.get(), &opened), 0) << c.label;
        EXPECT_NE(opened.st_ino, swapped.st_ino) << c.label << ": the file put there after the look is not the lock";
        EXPECT_TRUE(S_ISREG(opened.st_mode) && opened.st_uid == 0 && (opened.st_mode & 07777) == 0600) << c.label;
        EXPECT_TRUE(still_named(lock, fd.get())) << c.label;
    }
}

// While another run replaces the lock file (it holds the replacement lock), nothing at the lock
// file's place is removed or created: what stands there may be that run's new lock file. A
// replacement lock that stays held is no running update: the refusal names its holder.
TEST(InstanceLockFile, NothingIsReplacedWhileAnotherRunReplacesIt) {
    set_sleep_hook([](std::uint64_t) {});
    for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
        Scratch scratch;
        const std::string path = scratch / ".lock";
        const LockPath lock = scratch.lock();
        write_file(path, "not-a-pid", mode);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        {
            UniqueFd held;
            ASSERT_EQ(take_replacement_lock(lock, held).state, LockState::Taken);
            SharingProcess other_run(std::move(held));
            RunLocks locks;
            LockTaking taking;
            EXPECT_EQ(take(lock, locks, taking), InstanceLock::Refused) << mode;
            const std::string named =
                "the lock file " + path + ".replacement stays locked by process " + std::to_string(other_run.pid()) + " (";
            EXPECT_EQ(taking.reason.text().rfind(named, 0), 0u) << mode << ": " << taking.reason.text();
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0) << mode;
            EXPECT_EQ(after.st_ino, before.st_ino) << mode;
            EXPECT_EQ(read_file(path), "not-a-pid") << mode;
        }
        RunLocks locks;
        LockTaking taking;
        EXPECT_EQ(take(lock, locks, taking), InstanceLock::Taken) << mode << ": free once the other run is done";
    }
    set_sleep_hook(nullptr);
}

// A lock that a process of a run still holds: while the run's front end lives, refused whatever
// its deadline; once the front end has ended, refused, naming the holder, until the deadline
// recorded for that very lock file has passed; then a new lock file is made, and the holder
// keeps the old one.
TEST(InstanceLockFile, HeldLockRefusesUntilItsFrontEndHasEndedAndItsDeadlineHasPassed) {
    struct Case {
        const char* label;
        // Plants the deadline file for the lock file open on the descriptor.
        std::function<void(const LockPath& path, int fd)> plant;
        bool taken;
    };
    // A deadline `boot` and `wall` seconds from now in the host's boot clock and the wall clock
    // (none: not in that clock).
    const auto deadline_in = [](std::optional<std::int64_t> boot, std::optional<std::int64_t> wall,
                                mode_t mode = 0600) {
        return [boot, wall, mode](const LockPath& path, int fd) {
            const SharedTime now = shared_time_now();
            SharedTime deadline;
            if (boot)
                deadline.host_boot = static_cast<std::uint64_t>(static_cast<std::int64_t>(*now.host_boot) + *boot);
            if (wall) deadline.wall = static_cast<std::uint64_t>(static_cast<std::int64_t>(*now.wall) + *wall);
            ASSERT_TRUE(write_run_deadline(path, fd, deadline));
            ASSERT_EQ(::chmod(run_deadline_path(path).shown.c_str(), mode), 0);
        };
    };
    const auto deadline_text = [](const std::function<std::string(const struct stat&)>& text) {
        return [text](const LockPath& path, int fd) {
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            write_file(run_deadline_path(path).shown, text(st));
        };
    };
    const auto passed = std::to_string(shared_boot_seconds().value() - 1);
    const Case cases[] = {
        {"no deadline", [](const LockPath&, int) {}, false},
        {"deadline ahead", deadline_in(600, 600), false},
        {"deadline passed", deadline_in(-1, -1), true},
        {"deadline now", deadline_in(0, 0), true},
        // Recorded where the boot clock could not be told.
        {"passed in the wall clock alone", deadline_in(std::nullopt, -1), true},
        {"ahead in the wall clock alone", deadline_in(std::nullopt, 600), false},
        // The boot clock, which nobody sets, is judged first.
        {"passed in the boot clock, ahead in the wall clock", deadline_in(-1, 600), true},
        {"ahead in the boot clock, passed in the wall clock", deadline_in(600, -1), false},
        {"passed, readable by others", deadline_in(-1, -1, 0644), false},
        {"passed, of another lock file",
         deadline_text([&](const struct stat&) { return "1 2 " + passed + " host-boot-clock\n"; }), false},
        // Written in a clock that the namespace of its writer may have moved.
        {"passed, in no clock named", deadline_text([&](const struct stat& st) {
             return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + passed + "\n";
         }),
         false},
        {"passed, in an unknown clock", deadline_text([&](const struct stat& st) {
             return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + passed + " tai-clock\n";
         }),
         false},
        {"passed, not numbers", deadline_text([](const struct stat&) { return "x y z\n"; }), false},
        {"a folder", [](const LockPath& path, int) { fs::create_directory(run_deadline_path(path).shown); }, false},
    };
    for (const bool front_end_lives : {false, true}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.label) + (front_end_lives ? ", front end lives" : "");
            Scratch scratch;
            const std::string path = scratch / ".lock";
            const LockPath lock = scratch.lock();
            TakenRun run(lock);
            c.plant(lock, run.locks.lock_file.get());
            struct stat held {};
            ASSERT_EQ(::fstat(run.locks.lock_file.get(), &held), 0);
            if (!front_end_lives) run.locks.front_end.reset();
            // The forked process holds whatever the run still holds.
            SharingProcess holder(std::move(run.locks.lock_file));
            run.locks.front_end.reset();

            RunLocks locks;
            LockTaking taking;
            const InstanceLock taken_or_not = take(lock, locks, taking);
            const bool taken = c.taken && !front_end_lives;
            EXPECT_EQ(taken_or_not, taken ? InstanceLock::Taken : InstanceLock::AlreadyRunning) << label;
            struct stat now {};
            ASSERT_EQ(::stat(path.c_str(), &now), 0) << label;
            EXPECT_EQ(now.st_ino != held.st_ino, taken) << label << ": a new lock file only past the deadline";
            if (taken) {
                EXPECT_EQ(read_file(path), kOwnPid) << label;
                EXPECT_EQ(taking.stale_pid, static_cast<std::uint32_t>(::getpid())) << label;
                EXPECT_FALSE(fs::exists(run_deadline_path(lock).shown)) << label << ": the ended run's deadline goes";
            } else {
                const std::string named = std::string(front_end_lives ? "The running update's front end is process "
                                                                      : "The running update's lock is held by process ") +
                                          std::to_string(holder.pid()) + " (";
                EXPECT_EQ(taking.reason.text().rfind(named, 0), 0u) << label << ": " << taking.reason.text();
            }
        }
    }
}

// Who took a whole-file lock, as the kernel's table of locks shows it: neither a process that
// waits for it, nor a lock of another file or of another kind.
TEST(LockOwners, AreTheProcessesTheKernelsTableNames) {
    const std::string table =
        "1: FLOCK  ADVISORY  WRITE 4242 08:01:5678 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4343 08:01:5678 0 EOF\n"
        "2: POSIX  ADVISORY  WRITE 4444 08:01:5678 0 EOF\n"
        "3: FLOCK  ADVISORY  READ 4545 08:01:56789 0 EOF\n"
        "4: FLOCK  ADVISORY  READ 4646 08:02:5678 0 EOF\n"
        "5: FLOCK  ADVISORY  READ 4747 fd:01:5678 0 EOF\n"
        "6: OFDLCK ADVISORY  WRITE -1 08:01:5678 0 EOF\n";
    EXPECT_EQ(flock_owner_pids(table, 8, 1, 5678), std::vector<std::uint32_t>{4242});
    EXPECT_EQ(flock_owner_pids(table, 0xfd, 1, 5678), std::vector<std::uint32_t>{4747});
    EXPECT_TRUE(flock_owner_pids("", 8, 1, 5678).empty());
}

// The boot clock's offset as /proc/self/timens_offsets shows it (names, or clock ids on older
// kernels), and the host's boot clock from a reading and that offset.
TEST(SharedClock, TakesTheTimeNamespacesBootOffsetOff) {
    EXPECT_EQ(boot_clock_offset_ns("monotonic           0         0\nboottime            0         0\n"), 0);
    EXPECT_EQ(boot_clock_offset_ns("monotonic       -5000         0\nboottime       86400 250000000\n"),
              86400250000000LL);
    EXPECT_EQ(boot_clock_offset_ns("1 7 0\n7 -86400 0\n"), -86400000000000LL);
    for (const char* text : {"", "monotonic 10 0\n", "boottime 10\n", "boottime x 0\n", "boottime 10 1000000000\n",
                             "boottime 10 -1\n", "boottime 99999999999999 0\n", "boottime 1 2 3\n"}) {
        EXPECT_FALSE(boot_clock_offset_ns(text).has_value()) << text;
    }
    EXPECT_EQ(seconds_less_offset(100, 0, 0), 100u);
    EXPECT_EQ(seconds_less_offset(86500, 100, 86400250000000LL), 99u);
    EXPECT_EQ(seconds_less_offset(100, 900000000, -250000000), 101u);
    EXPECT_EQ(seconds_less_offset(100, 0, 200000000000LL), 0u) << "never before boot";
    EXPECT_EQ(seconds_less_offset(100, 0, -86400000000000LL), 86500u);
}

// A deadline is judged in the host's boot clock when both the deadline and the run tell it, else
// in the wall clock when both tell that, else not at all; moments are added to and kept later
// clock by clock.
TEST(SharedClock, DeadlinesAreJudgedInAClockThatBothSidesTell) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        SharedTime now;
        SharedTime deadline;
        std::optional<bool> reached;
    };
    const Case cases[] = {
        {"boot clock reached", {100, 5000}, {100, 9000}, true},
        {"boot clock ahead", {99, 9000}, {100, 5000}, false},
        {"no boot clock in the deadline: the wall clock", {99, 5000}, {std::nullopt, 5000}, true},
        {"no boot clock here: the wall clock", {std::nullopt, 4999}, {1, 5000}, false},
        {"no boot clock here, wall clock passed", {std::nullopt, 5001}, {1000000, 5000}, true},
        {"wall clock alone on each side", {std::nullopt, 5000}, {std::nullopt, 4000}, true},
        {"no clock shared", {100, std::nullopt}, {std::nullopt, 5000}, std::nullopt},
        {"nothing told here", {}, {100, 5000}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shared_time_reached(c.now, c.deadline), c.reached) << c.label;

    EXPECT_EQ(shared_time_after({100, std::nullopt}, 25), (SharedTime{125, std::nullopt}));
    EXPECT_EQ(shared_time_after({kMax - 5, 7}, 10), (SharedTime{kMax, 17})) << "never past the clock's end";
    EXPECT_EQ(later_of({100, 5000}, {90, 6000}), (SharedTime{100, 6000}));
    EXPECT_EQ(later_of({}, {std::nullopt, 6000}), (SharedTime{std::nullopt, 6000}));

    // The file's text names each clock; one of another lock file, or in no clock named, is none.
    for (const SharedTime& deadline : {SharedTime{100, 5000}, SharedTime{std::nullopt, 5000}, SharedTime{100, std::nullopt}}) {
        EXPECT_EQ(parse_run_deadline(run_deadline_text(8, 9, deadline), 8, 9), deadline) << run_deadline_text(8, 9, deadline);
        EXPECT_FALSE(parse_run_deadline(run_deadline_text(8, 9, deadline), 8, 10).has_value());
    }
    EXPECT_EQ(run_deadline_text(8, 9, {100, 5000}), "8 9 100 host-boot-clock 5000 wall-clock\n");
    for (const char* text : {"8 9\n", "8 9 100\n", "8 9 100 own-boot-clock\n", "8 9 x wall-clock\n",
                             "8 9 100 wall-clock 5\n", "8 9 100 wall-clock 5 6 host-boot-clock\n"}) {
        EXPECT_FALSE(parse_run_deadline(text, 8, 9).has_value()) << text;
    }
}

// Runs `body` in a child process; its exit status (0 when it holds), or -1 when it did not end.
int in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A time namespace for the caller's children whose boot clock is `offset_seconds` ahead; false
// where the kernel has none.
bool children_boot_clock_ahead(std::int64_t offset_seconds) {
    if (::unshare(CLONE_NEWTIME) != 0) return false;
    const std::string offsets = "boottime " + std::to_string(offset_seconds) + " 0\n";
    const int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, offsets.data(), offsets.size()) == static_cast<ssize_t>(offsets.size());
    if (fd >= 0) ::close(fd);
    return written;
}

// Where the offset of a process's time namespace cannot be told, the host's boot clock is not
// told, the wall clock is; inside a time namespace the host's boot clock is the host's.
TEST(SharedClock, HostsBootClockIsToldOnlyWhereTheNamespacesOffsetIs) {
    constexpr std::int64_t kTwoDays = 2 * 86400;
    constexpr int kNoNamespace = 3;
    // The exit status: 0 when the wall clock alone is told, else what is wrong.
    const auto wall_clock_alone = [] {
        const SharedTime now = shared_time_now();
        return now.host_boot ? 1 : now.wall ? 0 : 2;
    };
    const int without_proc = in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vk-no-proc", "/proc", "tmpfs", 0, nullptr) != 0) {
            return 4;
        }
        return wall_clock_alone();
    });
    EXPECT_EQ(without_proc, 0) << "without /proc";

    const std::uint64_t host_before = shared_boot_seconds().value();
    const int outside = in_child([&] {
        if (!children_boot_clock_ahead(kTwoDays)) return kNoNamespace;
        // This process stays outside; its children's offsets are what /proc shows it.
        const int alone = wall_clock_alone();
        if (alone != 0) return alone;
        // A child is inside: its boot clock is two days ahead, the host's the host's.
        return in_child([&] {
            timespec own{};
            const std::optional<std::uint64_t> host = shared_boot_seconds();
            if (::clock_gettime(CLOCK_BOOTTIME, &own) != 0 || !host) return 5;
            if (own.tv_sec < kTwoDays) return 6;
            return *host >= host_before && *host <= host_before + 5 ? 0 : 7;
        });
    });
    if (outside == kNoNamespace) GTEST_SKIP() << "the kernel has no time namespaces";
    EXPECT_EQ(outside, 0) << "outside its children's time namespace, or inside it";
}

// Both sets of lock files as a run takes them (the socket always free): the instance lock
// folder's, which decides, then the one beside the logs.
InstanceLock take_both(const LockPath& deciding, const LockPath& beside_logs, InstanceLocks& locks,
                       LockTaking& taking) {
    return take_instance_locks_at(
        deciding, beside_logs, [](UniqueFd&, ConsoleText&) { return InstanceSocket::Bound; }, locks, taking);
}

// A run is refused while either set is held: by a live front end, or by a program that shares a
// killed run's lock file; also when the folder beside the logs is a new one (the old one renamed
// away by whoever may rename in /var/log), since the deciding set is what the first run holds. A
// run refused by the set beside the logs gives the deciding one back: its lock file is gone.
TEST(InstanceLockSets, EitherHeldSetRefusesTheRunAndARefusedRunKeepsNothing) {
    enum class Held { FrontEnd, SharedLockFile };
    struct Case {
        const char* label;
        bool deciding_held;  // else the set beside the logs
        Held how;
        bool logs_folder_renewed;
        std::string reason;  // followed by the holder
    };
    const Case cases[] = {
        {"deciding front end", true, Held::FrontEnd, false, "The running update's front end is process "},
        {"deciding lock shared by a program", true, Held::SharedLockFile, false,
         "The running update's lock is held by process "},
        {"deciding front end, folder beside the logs renewed", true, Held::FrontEnd, true,
         "The running update's front end is process "},
        {"deciding lock shared, folder beside the logs renewed", true, Held::SharedLockFile, true,
         "The running update's lock is held by process "},
        {"front end beside the logs", false, Held::FrontEnd, false, "The running update's front end is process "},
        {"lock beside the logs shared by a program", false, Held::SharedLockFile, false,
         "The running update's lock is held by process "},
    };
    for (const Case& c : cases) {
        Scratch deciding;
        Scratch logs;
        Scratch renewed;
        const LockPath held_path = c.deciding_held ? deciding.lock() : logs.lock();
        TakenRun first(held_path);
        // Held by another process, which the refusal can name.
        std::optional<SharingProcess> holder;
        if (c.how == Held::SharedLockFile) {
            first.locks.front_end.reset();
            holder.emplace(std::move(first.locks.lock_file));
        } else {
            holder.emplace(std::move(first.locks.front_end));
        }
        const LockPath beside_logs = c.logs_folder_renewed ? renewed.lock() : logs.lock();
        InstanceLocks locks;
        LockTaking taking;
        EXPECT_EQ(take_both(deciding.lock(), beside_logs, locks, taking), InstanceLock::AlreadyRunning) << c.label;
        EXPECT_EQ(taking.reason.text().rfind(c.reason + std::to_string(holder->pid()) + " (", 0), 0u)
            << c.label << ": " << taking.reason.text();
        EXPECT_FALSE(locks.deciding.front_end.valid() || locks.deciding.lock_file.valid() ||
                     locks.beside_logs.front_end.valid() || locks.beside_logs.lock_file.valid())
            << c.label;
        if (!c.deciding_held) {
            EXPECT_EQ(mode_of(deciding / ".lock"), "missing") << c.label << ": given back";
        }

        // Once the holder is gone, both are taken and name this run.
        holder->stop();
        first.locks.front_end.reset();
        first.locks.lock_file.reset();
        EXPECT_EQ(take_both(deciding.lock(), beside_logs, locks, taking), InstanceLock::Taken) << c.label;
        EXPECT_EQ(read_file(deciding / ".lock"), kOwnPid) << c.label;
        EXPECT_EQ(read_file(beside_logs.shown), kOwnPid) << c.label;
    }
}

// A run that gives its lock file back removes it only while its name leads to the file it holds:
// one that another run put there meanwhile (having found this run's deadline passed) stays.
TEST(InstanceLockSets, AGivenBackLockFileIsRemovedOnlyWhileItIsTheOneHeld) {
    Scratch deciding;
    Scratch logs;
    TakenRun first(logs.lock());
    SharingProcess holder(std::move(first.locks.front_end));
    bool replaced = false;
    // Once the deciding set is held, another run puts its own lock file at its name.
    set_lock_file_look_hook([&](const std::string&) {
        if (replaced) return;
        replaced = true;
        write_file(deciding / "other", "another run's lock");
        ASSERT_EQ(::rename((deciding / "other").c_str(), (deciding / ".lock").c_str()), 0);
    });
    InstanceLocks locks;
    LockTaking taking;
    EXPECT_EQ(take_both(deciding.lock(), logs.lock(), locks, taking), InstanceLock::AlreadyRunning);
    set_lock_file_look_hook(nullptr);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read_file(deciding / ".lock"), "another run's lock");
}

// The instance lock folder is made where missing and used only where no one but root can rename
// anything on the way and no one but root writes it.
TEST(InstanceLockFolder, IsMadeAndUsedOnlyWhereRootAloneRenames) {
    struct Case {
        const char* label;
        std::function<void(const Scratch&)> plant;
        const char* reason;  // "" when it is used
    };
    const auto folder = [](const char* name, mode_t mode, uid_t owner = 0) {
        return [name, mode, owner](const Scratch& scratch) {
            fs::create_directories(scratch / name);
            ASSERT_EQ(::chown((scratch / name).c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod((scratch / name).c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"missing", [](const Scratch&) {}, ""},
        {"sticky folder on the way", folder("lib", 01777), ""},
        {"group-writable folder on the way", folder("lib", 0775),
         "lib can be written by group or others and is not sticky: users other than root can rename what is in it"},
        {"a user's folder on the way", folder("lib/orvane", 0755, 65534), "lib/orvane is a folder of user 65534, not of root"},
        {"group-writable folder itself", folder("lib/orvane/updatepackage", 0775),
         "lib/orvane/updatepackage can be written by group or others"},
        {"sticky folder itself", folder("lib/orvane/updatepackage", 01777),
         "lib/orvane/updatepackage can be written by group or others"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        c.plant(scratch);
        const mode_t umask_before = ::umask(022);
        const InstanceLockFolder reached = reach_instance_lock_folder(scratch / "lib/orvane/updatepackage");
        ::umask(umask_before);
        if (*c.reason == '\0') {
            ASSERT_TRUE(reached.folder.valid()) << c.label << ": " << reached.reason;
            struct stat st {};
            ASSERT_EQ(::stat((scratch / "lib/orvane/updatepackage").c_str(), &st), 0) << c.label;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << c.label;
            EXPECT_EQ(st.st_uid, 0u) << c.label;
            continue;
        }
        EXPECT_FALSE(reached.folder.valid()) << c.label;
        EXPECT_NE(reached.reason.find(c.reason), std::string::npos) << c.label << ": " << reached.reason;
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
    {
        const UniqueFd own_folder(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(write_extraction_marker(own_folder.get(), own));
    }
    const std::string marker_text = extraction_marker_text(4321);
    write_file(shared + "/" + kExtractionMarkerName, marker_text, 0600);
    write_file(dead + "/" + kExtractionMarkerName, marker_text, 0600);
    UniqueFd shared_marker(::open((shared + "/" + kExtractionMarkerName).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(shared_marker.get(), LOCK_EX | LOCK_NB), 0);
    SharingProcess plugin(std::move(shared_marker));

    const TemporaryBase held = reach_temporary_base(base.path());
    ASSERT_TRUE(held.folder.valid()) << held.reason;
    remove_leftovers_of_earlier_runs({&held});
    EXPECT_TRUE(fs::exists(own));
    EXPECT_EQ(read_file(own + "/" + kExtractionMarkerName), extraction_marker_text(::getpid()));
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(dead));

    plugin.stop();
    remove_leftovers_of_earlier_runs({&held});
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(own));
}

}  // namespace
}  // namespace vk
