// Start-up, single instance, space check, side commands and the end of a run, with the real
// package inside the sandbox.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

const std::string kPackageLog = std::string("updatepackage/log/") + kPackageName + ".txt";
const std::string kLockFile = "updatepackage/.lock";
const std::string kAlreadyRunning =
    "Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with "
    "another update.)";
const std::string kSandboxPackage = std::string("/mnt/pkg/") + kPackageFileName;

// Each scenario gets its own results folder and package copy.
struct Scenario {
    Sandbox sandbox;
    fs::path package;

    explicit Scenario(const std::string& name) : sandbox(name) {
        package = make_sample_package(sandbox.work() / "pkg");
    }
    SandboxResult run(std::vector<std::string> args) {
        args.insert(args.begin(), package.string());
        return sandbox.run(args);
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Shell text for `pre`: a process of a live run holds the lock file (root's alone, as a run makes
// it), which names the process of the shell; `release_lock_holder` (for `post`) ends it.
const std::string kHoldLock =
    "umask 022 && mkdir -p /var/log/orvane/updatepackage/log/support && "
    "(umask 077 && printf %s $$ > /var/log/orvane/updatepackage/.lock) && "
    "(exec 9<>/var/log/orvane/updatepackage/.lock; flock 9; touch /opt/lock-held; exec sleep 120) "
    "</dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; "
    "while [ ! -e /opt/lock-held ]; do sleep 0.02; done";
const std::string kReleaseLockHolder = "kill $(cat \"$VK_SANDBOX_WORK/holder.pid\")";

std::string xarn_id(const SandboxResult& r) {
    std::smatch m;
    std::string json = r.log(kXarnFile);
    static const std::regex id(R"re("messageId": "([0-9]+)")re");
    std::string last;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), id); it != std::sregex_iterator(); ++it) {
        last = (*it)[1];
    }
    return last;
}

TEST(StartAndEnd, ListPrintsEveryEntryAndLeavesNoLockOrDebugLog) {
    Scenario s("list_prints_entries");
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "Version.txt\n"));
    EXPECT_TRUE(contains(r.stdout_text, "l64/invcol\n"));
    EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n"));
    EXPECT_FALSE(r.has("logs/" + kLockFile));
    for (const auto& entry : fs::directory_iterator(r.work / "logs/updatepackage/log/support")) {
        EXPECT_EQ(entry.path().string().find("_debug_log.txt"), std::string::npos) << entry.path();
    }
    std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "Log initalized")) << "debug log merged into the support log";
    EXPECT_TRUE(contains(support, "<< PACKAGE LOG >>Exit Code = 0 (Success)"));
    EXPECT_TRUE(contains(r.log(kPackageLog), "Update Package finished.  Exit code = 0"));
    EXPECT_EQ(xarn_id(r), "0");
}

TEST(StartAndEnd, QuietListLogsTheNamesInstead) {
    Scenario s("quiet_list");
    SandboxResult r = s.run({"--list", "-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_TRUE(contains(r.log(kSupportLog), ": Version.txt\n"));
}

TEST(StartAndEnd, NonRootRunEndsWithElevenWhateverTheLock) {
    Scenario s("non_root");
    s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support && chmod -R 0777 /var/log/orvane")
        .pre("printf %s $$ > /var/log/orvane/updatepackage/.lock && chmod 0644 /var/log/orvane/updatepackage/.lock")
        .user(65534);
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 11);
    EXPECT_EQ(r.stdout_text,
              std::string(kPackageFileName) + " Error: Package execution requires 'root' user privileges.\n");
    EXPECT_TRUE(r.has("logs/" + kLockFile)) << "a non-root run never removes the lock file";
    EXPECT_EQ(xarn_id(r), "1");
    EXPECT_TRUE(contains(r.log(kXarnFile), "Admin privileges are required to perform this action."));
    EXPECT_TRUE(contains(r.log(kSupportLog), "Exit Code = 11 (You do not have administrator privileges."));
}

// The root check comes before the command line is looked at: every command, --help included,
// and an invalid command line end with 11 and the not-root line, never with the usage. Where the
// log folders are missing, the line that says that they cannot be made follows.
TEST(StartAndEnd, EveryCommandNeedsRoot) {
    const std::string not_root =
        std::string(kPackageFileName) + " Error: Package execution requires 'root' user privileges.\n";
    const struct {
        const char* scenario;
        std::vector<std::string> args;
        bool log_folders;  // made before the run, writable by everyone
        std::string shown;
    } rows[] = {
        {"non_root_help", {"--help"}, false, not_root + "Failed to create Support Directory\n"},
        {"non_root_help_quiet", {"-q", "-h"}, true, not_root},
        {"non_root_version", {"-v"}, true, not_root},
        {"non_root_invalid", {"--bogus"}, false, not_root + "Failed to create Support Directory\n"},
    };
    for (const auto& row : rows) {
        Scenario s(row.scenario);
        if (row.log_folders)
            s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support && chmod -R 0777 /var/log/orvane");
        s.sandbox.user(65534);
        SandboxResult r = s.run(row.args);
        EXPECT_EQ(r.exit_code, 11) << row.scenario;
        EXPECT_EQ(r.stdout_text, row.shown) << row.scenario;
    }
}

// Paths are bytes: a folder or a file named in another encoding (Latin-1, as a Windows share
// leaves it) is used as it is and shown with the byte escaped, never as a replacement character.
TEST(StartAndEnd, PathsThatAreNotUtf8AreUsedAsTheyAre) {
    const struct {
        const char* scenario;
        std::vector<std::string> args;
        std::string shown;   // what the console says
        std::string placed;  // a path that the run leaves below /tmp, as bytes
        std::string header;  // the arguments as the package log's header names them
        std::string pre = "";  // shell text run before the package
    } rows[] = {
        {"extract_latin1_folder",
         {"--extract", "/tmp/caf\xe9"},
         "Successfully extracted to /tmp/caf\\xe9\n",
         "./caf\xe9/invcol",
         "--extract /tmp/caf\\xe9 "},
        {"extract_latin1_folders_made",
         {"--extract", "/tmp/a\xf1o/caf\xe9"},
         "Successfully extracted to /tmp/a\\xf1o/caf\\xe9\n",
         "./a\xf1o/caf\xe9/lib/libhelper.so",
         "--extract /tmp/a\\xf1o/caf\\xe9 "},
        {"log_copy_latin1_name",
         {"--list", "-log=/tmp/c\xffopy.txt"},
         "payload/firmware.bin\n",
         "./c\xffopy.txt",
         "--list -log=/tmp/c\\xffopy.txt "},
        // Refused, with its own reason, the byte escaped in both names.
        {"log_copy_latin1_refused",
         {"--list", "-log=/tmp/u\xe9/run.log"},
         "The log file /tmp/u\\xe9/run.log is not used: /tmp/u\\xe9 is a symbolic link of user 65534 in a folder of "
         "root\n",
         "./u\xe9",
         "--list -log=/tmp/u\\xe9/run.log ",
         "mkdir /tmp/real && ln -s /tmp/real $'/tmp/u\\xe9' && chown -h 65534 $'/tmp/u\\xe9'"},
    };
    for (const auto& row : rows) {
        Scenario s(row.scenario);
        if (!row.pre.empty()) s.sandbox.pre(row.pre);
        s.sandbox.post("cd /tmp && find . -path ./vk-cwd -prune -o -print | sort > \"$VK_SANDBOX_WORK/tmp.list\"")
            .post("cat /tmp/c*opy.txt > \"$VK_SANDBOX_WORK/copy.txt\" 2>/dev/null || true");
        SandboxResult r = s.run(row.args);
        EXPECT_EQ(r.exit_code, 0) << row.scenario << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, row.shown)) << row.scenario << ": " << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "\xef\xbf\xbd")) << row.scenario;
        EXPECT_TRUE(contains(r.file("tmp.list"), row.placed + "\n")) << row.scenario << ": " << r.file("tmp.list");
        // The package log's header names the arguments escaped, in the logs and the copy alike.
        EXPECT_TRUE(contains(r.log(kPackageLog), row.header)) << row.scenario << ": " << r.log(kPackageLog);
        if (row.placed.find("opy.txt") != std::string::npos) {
            EXPECT_TRUE(contains(r.file("copy.txt"), row.header)) << r.file("copy.txt");
            EXPECT_TRUE(contains(r.file("copy.txt"), "Update Package finished.  Exit code = 0")) << r.file("copy.txt");
        }
    }
}

TEST(StartAndEnd, LockHeldByLiveProcessRefusesTheRun) {
    Scenario s("lock_live");
    s.sandbox.pre(kHoldLock)
        .post("cat /var/log/orvane/updatepackage/.lock > \"$VK_SANDBOX_WORK/lock.after\"")
        .post(kReleaseLockHolder)
        .pre("cat /var/log/orvane/updatepackage/.lock > \"$VK_SANDBOX_WORK/lock.before\"");
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 1);
    // The process that holds the lock is named (the shell's background job forks once more).
    const std::regex held_by("The running update's lock is held by process [1-9][0-9]* \\(sleep 120\\)\n");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(r.stdout_text, line, held_by)) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, kAlreadyRunning + "\n" + line.str());
    EXPECT_TRUE(contains(r.log(kSupportLog), line.str()));
    EXPECT_EQ(r.file("lock.after"), r.file("lock.before")) << "lock file untouched";
    EXPECT_TRUE(contains(r.log(kSupportLog), "QBX already running with PID: " + r.file("lock.before")));
    EXPECT_TRUE(contains(r.log(kXarnFile), "Another instance of the application is already running."));
    EXPECT_TRUE(contains(r.log(kPackageLog), "Update Package finished.  Exit code = 1"));
}

TEST(StartAndEnd, RefusedRunKeepsTheActiveRunsOversizedLogs) {
    Scenario s("lock_live_big_logs");
    std::string support = std::string("/var/log/orvane/") + kSupportLog;
    s.sandbox.pre(kHoldLock).post(kReleaseLockHolder).pre("head -c 600000 /dev/zero | tr '\\0' a > " + support);
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_GE(r.log(kSupportLog).size(), 600000u) << "the active run's support log must not be truncated";
}

// A run that the lock refuses touches nothing of the running one's logs: its own debug log is a
// new file under a name of its own, never one that stands. Here the running run's debug log
// (larger than a log that a run starts anew) is put at the very name that the refused run drew,
// between its draw and its open: the refused run makes its log under another name, merges and
// removes that one alone, and the running run's is neither emptied, merged nor removed. The copy
// that both runs name, as large, is not emptied either.
TEST(StartAndEnd, RefusedRunLeavesTheRunningRunsDebugLogAndCopyWhole) {
    Scenario s("lock_live_debug_log");
    const std::string support = "/var/log/orvane/updatepackage/log/support";
    const std::string release = (s.sandbox.work() / "hold.release").string();
    s.sandbox.hold_before_open(std::string(kPackageName) + "_*").release_hold_at(release);
    s.sandbox.pre(kHoldLock)
        .pre("mkdir /opt/copies && head -c 600000 /dev/zero | tr '\\0' c > /opt/copies/run.log")
        .meanwhile(hold_reached_shell() + "; name=$(sed -n 's/^at name //p' \"$VK_SANDBOX_WORK/ipmi/shim.record\"); " +
                   "head -c 600000 /dev/zero | tr '\\0' r > " + support + "/\"$name\"; echo \"$name\" > " +
                   "\"$VK_SANDBOX_WORK/planted\"; " + release_hold_shell(release))
        .post("md5sum < " + support + "/\"$(cat \"$VK_SANDBOX_WORK/planted\")\" > \"$VK_SANDBOX_WORK/planted.sum\" || true; " +
              "head -c 600000 /dev/zero | tr '\\0' r | md5sum > \"$VK_SANDBOX_WORK/expected.sum\"; ls -A " + support +
              " > \"$VK_SANDBOX_WORK/support.list\"; head -c 600000 /opt/copies/run.log | md5sum > " +
              "\"$VK_SANDBOX_WORK/copy.sum\"; head -c 600000 /dev/zero | tr '\\0' c | md5sum > " +
              "\"$VK_SANDBOX_WORK/copy_expected.sum\"")
        .post(kReleaseLockHolder);
    SandboxResult r = s.run({"--list", "-log=/opt/copies/run.log"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, kAlreadyRunning)) << r.stdout_text;
    std::string planted = r.file("planted");
    ASSERT_FALSE(planted.empty()) << "the run drew no debug log's name: " << r.file("ipmi/shim.record");
    planted.pop_back();
    EXPECT_TRUE(std::regex_match(planted, std::regex(std::string(kPackageName) + "_[0-9a-f]{16}_debug_log\\.txt")))
        << planted;
    EXPECT_EQ(r.file("planted.sum"), r.file("expected.sum")) << "the running run's debug log was changed";
    // The running run's debug log is the only one left; the refused run's own was merged.
    std::istringstream listed(r.file("support.list"));
    std::vector<std::string> debug_logs;
    for (std::string name; std::getline(listed, name);) {
        if (contains(name, "_debug_log.txt")) debug_logs.push_back(name);
    }
    EXPECT_EQ(debug_logs, std::vector<std::string>{planted});
    const std::string support_log = r.log(kSupportLog);
    EXPECT_TRUE(contains(support_log, "Log initalized")) << "the refused run's debug log was not merged";
    std::smatch banner;
    ASSERT_TRUE(std::regex_search(support_log, banner, std::regex(support + "/([^ ]+) Starts here")));
    EXPECT_NE(banner[1].str(), planted);
    EXPECT_FALSE(contains(support_log, "rrrrrrrr")) << "the running run's debug log was merged";
    EXPECT_EQ(r.file("copy.sum"), r.file("copy_expected.sum")) << "the copy was emptied";
}

TEST(StartAndEnd, OversizedLogIsStartedAnewByARunThatHoldsTheLock) {
    Scenario s("big_logs_restart");
    std::string support = std::string("/var/log/orvane/") + kSupportLog;
    s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support")
        .pre("head -c 500001 /dev/zero | tr '\\0' a > " + support);
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 0);
    std::string log = r.log(kSupportLog);
    EXPECT_LT(log.size(), 500000u);
    EXPECT_EQ(log.rfind("<< PACKAGE LOG (", 0), 0u) << log.substr(0, 100);
}

struct LockCase {
    const char* name;
    const char* plant;  // shell that puts it in place
    const char* line;   // what the run logs about it ("" for nothing)
};

// A lock file that no live run holds: taken over when it names a process (the killed run's),
// else reported and replaced, never opened blocking. Planted root's alone, as runs make it.
TEST(StartAndEnd, LockOfNoLiveRunIsTakenOverAndABrokenOneReplaced) {
    const LockCase cases[] = {
        {"stale", "printf 4194303 > .lock", "Stale lock file of process 4194303 detected: taken over"},
        {"empty", ": > .lock", ""},
        {"text", "printf not-a-pid > .lock",
         "The lock file /var/log/orvane/updatepackage/.lock holds no process id (\"not-a-pid\"): replaced"},
        {"beyond", "printf 99999999999 > .lock",
         "The lock file /var/log/orvane/updatepackage/.lock holds no process id (\"99999999999\"): replaced"},
        {"fifo", "mkfifo .lock",
         "The lock file /var/log/orvane/updatepackage/.lock is no lock file of the package's: it is not a regular "
         "file: replaced"},
        {"folder", "mkdir -p .lock/inner && echo x > .lock/inner/file",
         "The lock file /var/log/orvane/updatepackage/.lock is no lock file of the package's: it is not a regular "
         "file: replaced"},
        // Bytes that are not UTF-8 and controls are written as their numbers.
        {"not_utf8", "printf 'pid\\376\\377\\033[2J' > .lock",
         "The lock file /var/log/orvane/updatepackage/.lock holds no process id (\"pid\\xfe\\xff\\x1b[2J\"): "
         "replaced"},
        // The locks beside it: a broken one is no more a running update than a broken lock file.
        {"replacement_readable", ": > .lock.replacement && chmod 0644 .lock.replacement",
         "The lock file /var/log/orvane/updatepackage/.lock.replacement is no lock file of the package's: it is "
         "readable by group or others: replaced"},
        {"replacement_fifo", "mkfifo -m 0644 .lock.replacement",
         "The lock file /var/log/orvane/updatepackage/.lock.replacement is no lock file of the package's: it is not a "
         "regular file: replaced"},
        {"front_end_fifo", "mkfifo -m 0600 .lock.frontend",
         "The lock file /var/log/orvane/updatepackage/.lock.frontend is no lock file of the package's: it is not a "
         "regular file: replaced"},
    };
    for (const LockCase& c : cases) {
        Scenario s(std::string("lock_") + c.name);
        s.sandbox.pre(
            std::string("umask 022 && mkdir -p /var/log/orvane/updatepackage && cd /var/log/orvane/updatepackage && "
                        "umask 077 && ") +
            c.plant);
        SandboxResult r = s.run({"--list"});
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.stdout_text;
        EXPECT_FALSE(r.has("logs/" + kLockFile)) << c.name;
        if (*c.line != '\0') {
            EXPECT_TRUE(contains(r.log(kSupportLog), c.line)) << c.name << "\n" << r.log(kSupportLog);
        }
    }
}

// Nothing that a user who is not root can open, lock or bind holds a root run off: a shared lock
// on a lock file that a killed run of an older build left readable by everyone (the file is
// replaced), and the instance socket's name bound by a user (logged with the user).
// The name bound by root still refuses, and names its holder.
TEST(StartAndEnd, OnlyRootCanHoldARunOff) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string bind_name =
        "/usr/bin/python3 -c 'import socket,time; s=socket.socket(socket.AF_UNIX); "
        "s.bind(b\"\\0Global\\\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806\"); time.sleep(120)' "
        "</dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; "
        "while ! grep -q 'VK_QBX_43654888' /proc/net/unix; do sleep 0.02; done";
    const std::string share_lock =
        "umask 022 && mkdir -p /var/log/orvane/updatepackage && printf 4194303 > "
        "/var/log/orvane/updatepackage/.lock; " +
        as_user +
        "/usr/bin/python3 -c 'import fcntl,time; f=open(\"/var/log/orvane/updatepackage/.lock\"); "
        "fcntl.flock(f, fcntl.LOCK_SH); time.sleep(120)' "
        "</dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; "
        "while flock -n /var/log/orvane/updatepackage/.lock true; do sleep 0.02; done";
    struct Case {
        const char* name;
        std::string plant;
        int exit_code;
        std::function<std::string(const std::string& holder)> support_line;
    };
    const Case cases[] = {
        {"user_shares_an_old_lock", share_lock, 0,
         [](const std::string&) {
             return "The lock file /var/log/orvane/updatepackage/.lock is no lock file of the package's: it is "
                    "readable by group or others: replaced";
         }},
        {"user_binds_the_socket", as_user + bind_name, 0,
         [](const std::string&) {
             return "A socket of user 65534, who is not root, holds the instance socket's name: not refused";
         }},
        {"root_binds_the_socket", bind_name, 1,
         [](const std::string& holder) {
             return "QBX already running: the instance socket's name is held by process " + holder +
                    " (/usr/bin/python3 -c import socket";
         }},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("only_root_") + c.name);
        s.sandbox.pre(c.plant).post("kill $(cat \"$VK_SANDBOX_WORK/holder.pid\")");
        SandboxResult r = s.run({"--list"});
        const std::string holder = r.file("holder.pid").substr(0, r.file("holder.pid").find('\n'));
        ASSERT_FALSE(holder.empty()) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.log(kSupportLog), c.support_line(holder))) << c.name << "\n" << r.log(kSupportLog);
        if (c.exit_code == 0) {
            EXPECT_FALSE(contains(r.stdout_text, kAlreadyRunning)) << c.name;
            EXPECT_FALSE(r.has("logs/" + kLockFile)) << c.name;
        } else {
            EXPECT_EQ(r.stdout_text.rfind(kAlreadyRunning + "\nThe running update's lock is held by process " + holder +
                                              " (/usr/bin/python3 -c import socket",
                                          0),
                      0u)
                << c.name << "\n"
                << r.stdout_text;
        }
    }
}

TEST(StartAndEnd, LockFileThatIsASymbolicLinkIsRefused) {
    Scenario s("lock_symlink");
    s.sandbox
        .pre(
            "mkdir -p /var/log/orvane/updatepackage && echo keep > /tmp/target && "
            "ln -s /tmp/target /var/log/orvane/updatepackage/.lock")
        .post(
            "cat /tmp/target > \"$VK_SANDBOX_WORK/target.after\"; "
            "test -L /var/log/orvane/updatepackage/.lock && echo link > \"$VK_SANDBOX_WORK/still.link\"");
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text,
              "Exit code = 1 (The single-instance lock cannot be taken: the lock file "
              "/var/log/orvane/updatepackage/.lock is a symbolic link)\n");
    EXPECT_EQ(r.file("target.after"), "keep\n");
    EXPECT_EQ(r.file("still.link"), "link\n");
    EXPECT_TRUE(contains(r.log(kSupportLog), "Symlink attack detected on lock file, failing safe"));
}

// The lock that decides whether an update runs is found only through folders in which no one but
// root can rename anything, in a folder that root alone writes: else every run is refused with
// the reason, and nothing is made past what others may change.
TEST(StartAndEnd, LockFolderThatOthersMayChangeRefusesEveryRun) {
    const std::string kGroupRenames =
        " can be written by group or others and is not sticky: users other than root can rename what is in it";
    struct Case {
        const char* name;
        std::string plant;
        std::string reason;  // "" when the run goes on
    };
    const Case cases[] = {
        {"sticky_var_lib", "chmod 1777 /var/lib", ""},
        {"group_writable_var_lib", "chgrp 65534 /var/lib && chmod 0775 /var/lib", "/var/lib" + kGroupRenames},
        {"users_orvane_folder", "mkdir /var/lib/orvane && chown 65534:65534 /var/lib/orvane",
         "/var/lib/orvane is a folder of user 65534, not of root"},
        {"users_link_in_sticky_var_lib",
         "chmod 1777 /var/lib && mkdir -p /opt/u && setpriv --reuid=65534 --regid=65534 --clear-groups "
         "ln -s /opt/u /var/lib/orvane",
         "/var/lib/orvane is a symbolic link of user 65534 in a folder of root"},
        {"group_writable_lock_folder",
         "mkdir -p /var/lib/orvane/updatepackage && chmod 0775 /var/lib/orvane/updatepackage",
         "/var/lib/orvane/updatepackage" + kGroupRenames},
        // Sticky: no user can rename the lock files, but anyone could make one first.
        {"sticky_lock_folder", "mkdir -p /var/lib/orvane/updatepackage && chmod 1777 /var/lib/orvane/updatepackage",
         "/var/lib/orvane/updatepackage can be written by group or others"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("lock_folder_") + c.name);
        s.sandbox.pre(c.plant).post("ls -A /var/lib/orvane/updatepackage /opt/u > \"$VK_SANDBOX_WORK/lock.list\" "
                                    "2>/dev/null || true");
        SandboxResult r = s.run({"--list"});
        if (c.reason.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin")) << c.name;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text,
                  "Exit code = 1 (The single-instance lock cannot be taken: the lock folder "
                  "/var/lib/orvane/updatepackage cannot be used: " +
                      c.reason + ")\n")
            << c.name;
        EXPECT_FALSE(contains(r.file("lock.list"), ".lock")) << c.name << ": " << r.file("lock.list");
        EXPECT_FALSE(r.has("logs/" + kLockFile + ".frontend")) << c.name << ": no lock taken beside the logs";
    }
}

// The lock under which runs replace the lock file, held on and on by a process of root's: no
// update is said to run; the refusal names what holds it, and changes nothing.
TEST(StartAndEnd, ReplacementLockThatStaysHeldIsNamed) {
    Scenario s("lock_replacement_held");
    s.sandbox
        .pre(
            "umask 022 && mkdir -p /var/log/orvane/updatepackage && "
            "(umask 077 && : > /var/log/orvane/updatepackage/.lock.replacement) && "
            "sh -c 'exec 9<>/var/log/orvane/updatepackage/.lock.replacement; flock 9; "
            "echo $$ > \"$VK_SANDBOX_WORK/holder.pid\"; touch /opt/lock-held; exec sleep 120' "
            "</dev/null >/dev/null 2>&1 & "
            "while [ ! -e /opt/lock-held ]; do sleep 0.02; done")
        .post(kReleaseLockHolder);
    SandboxResult r = s.run({"--list"});
    const std::string holder = r.file("holder.pid").substr(0, r.file("holder.pid").find('\n'));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text,
              "Exit code = 1 (The single-instance lock cannot be taken: the lock file "
              "/var/log/orvane/updatepackage/.lock.replacement stays locked by process " +
                  holder + " (sleep 120))\n");
    EXPECT_FALSE(r.has("logs/" + kLockFile));
    EXPECT_TRUE(contains(r.log(kXarnFile), "An unexpected error occurred during the operation.")) << r.log(kXarnFile);
}

TEST(StartAndEnd, InvalidOptionPrintsTheUsageAndExitsWithOne) {
    Scenario s("invalid_option");
    SandboxResult r = s.run({"-bogus"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text.rfind("invalid option -- -bogus\n\nCommand-line options for the Update Package\n", 0), 0u)
        << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text,
                         "(9) Only where the package supports rollback; otherwise nothing is done.\n(10) Takes effect "
                         "only with -q: without -q it is accepted and does nothing (the update asks whether to "
                         "reboot)\n(11) Checks only an update: with --list, -v, -fv, -iv or --urb that command runs "
                         "and nothing is checked\n\n"))
        << r.stdout_text;
    EXPECT_TRUE(contains(r.log(kSupportLog), "Error code before being mapped: 142"));
    EXPECT_TRUE(contains(r.log(kXarnFile), "Invalid input provided to the application."));
}

// A refused combination names the options it refuses, before the usage.
TEST(StartAndEnd, InvalidCombinationNamesTheOptions) {
    const struct {
        const char* scenario;
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {"invalid_combination_force", {"-f"}, "Invalid option combination: -f needs -q\n"},
        {"invalid_combination_install_path",
         {"--InstallPath=/opt/app"},
         "Invalid option combination: --installpath= needs -q\n"},
        {"invalid_combination_check_reboot",
         {"-q", "-c", "-r"},
         "Invalid option combination: -c cannot be used with -r\n"},
    };
    for (const auto& row : rows) {
        Scenario s(row.scenario);
        SandboxResult r = s.run(row.args);
        EXPECT_EQ(r.exit_code, 1) << row.scenario;
        EXPECT_EQ(r.stdout_text.rfind(std::string(row.line) + "\nCommand-line options", 0), 0u) << r.stdout_text;
    }
}

// -h or --help with any other option, -q among them, shows the usage alone and runs nothing else.
TEST(StartAndEnd, HelpPrintsTheUsageWhateverElseIsGiven) {
    const std::string usage_start = "\nCommand-line options for the Update Package\n";
    const std::string usage_end = "that command runs and nothing is checked\n\n";
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"help", {"--HELP"}},
        {"help_quiet", {"-q", "--help"}},
        {"help_short_quiet", {"-q", "-h"}},
        {"help_quiet_force_list", {"-h", "-q", "-f", "--list"}},
    };
    for (const auto& [scenario, args] : rows) {
        Scenario s(scenario);
        SandboxResult r = s.run(args);
        EXPECT_EQ(r.exit_code, 0) << scenario;
        EXPECT_EQ(r.stdout_text.rfind(usage_start, 0), 0u) << scenario << ": " << r.stdout_text;
        const bool ends_with_usage =
            r.stdout_text.size() >= usage_end.size() &&
            r.stdout_text.compare(r.stdout_text.size() - usage_end.size(), usage_end.size(), usage_end) == 0;
        EXPECT_TRUE(ends_with_usage) << scenario << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "--invtimeout=<time in seconds>   : Raises the inventory time-out"));
        const std::string support = r.log(kSupportLog);
        EXPECT_TRUE(contains(support, "handle_help_cmd return code: 0")) << scenario;
        EXPECT_FALSE(contains(support, "execute_in_silentmode")) << scenario;
        EXPECT_FALSE(contains(support, "handle_list_cmd")) << scenario;
    }
}

// --bmcpath= takes any value and ignores it; an empty one is refused like every empty value.
TEST(StartAndEnd, BmcPathTakesAnyValueButAnEmptyOne) {
    Scenario listed("bmcpath_any_value");
    SandboxResult r = listed.run({"--bmcpath=foo", "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "Version.txt\n")) << r.stdout_text;
    Scenario empty("bmcpath_empty");
    SandboxResult refused = empty.run({"--BMCPATH=", "--list"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(
        refused.stdout_text.rfind(
            "Invalid option: --BMCPATH= (the value is empty)\n\nCommand-line options for the Update Package\n", 0),
        0u)
        << refused.stdout_text;
    EXPECT_FALSE(contains(refused.stdout_text, "Version.txt"));
}

// Free space of /tmp, which receives the extraction, is exactly 64 MB on a tmpfs of that size
// (whatever "/" has): a package of 58 MB needs 64.
TEST(StartAndEnd, FreeSpaceMustExceedPackageSizePlusSixMegabytes) {
    for (auto [size_mb, accepted] : {std::pair{58, false}, std::pair{57, true}}) {
        Sandbox sandbox("space_" + std::to_string(size_mb));
        tools::PackageSpec spec;
        spec.payload = make_payload(
            sandbox.work() / "payload-src",
            {{"image.bin", std::string(static_cast<std::size_t>(size_mb) << 20, '\0')}, {"Version.txt", "v\n"}});
        fs::path package = make_package(sandbox.work() / "pkg", spec);
        SandboxResult result = sandbox.pre("mount -o remount,size=64m /tmp").run({package.string(), "--list"});
        if (accepted) {
            EXPECT_EQ(result.exit_code, 0) << size_mb << "\n" << result.stdout_text;
        } else {
            EXPECT_EQ(result.exit_code, 1) << size_mb;
            EXPECT_EQ(result.stdout_text, "Not enough space available in Temp folder.\n");
            EXPECT_TRUE(contains(result.log(kXarnFile), "Insufficient disk space available."));
        }
        EXPECT_TRUE(contains(result.log(kSupportLog), "For update need atleast " + std::to_string(size_mb) + " MB"));
        EXPECT_TRUE(contains(result.log(kSupportLog), "The present free space on disk is 64 MB"));
    }
}

TEST(StartAndEnd, DamagedOrMissingArchiveIsRefusedAsDamaged) {
    for (const char* kind : {"truncated", "no_archive"}) {
        Sandbox sandbox(std::string("damaged_") + kind);
        fs::path package;
        if (std::string(kind) == "truncated") {
            tools::PackageSpec spec;
            spec.payload = make_payload(sandbox.work() / "payload-src", {{"a.txt", std::string(5000, 'a')}});
            spec.truncate_bytes = 30;
            package = make_package(sandbox.work() / "pkg", spec);
        } else {
            // The front end alone, without an appended archive.
            package = sandbox.work() / "pkg" / kPackageFileName;
            fs::create_directories(package.parent_path());
            fs::copy_file(package_stub_executable(), package, fs::copy_options::overwrite_existing);
        }
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 1) << kind;
        EXPECT_EQ(r.stdout_text,
                  "The package is damaged or incomplete: the end of its archive is missing (the download was cut "
                  "short, or the file carries no archive). Download the package again.\n")
            << kind;
        EXPECT_TRUE(contains(r.log(kSupportLog), "get_qbx_size() - failed to create new instance of ZipArhcive"));
    }
}

TEST(StartAndEnd, SilentRunUsesAUniqueTemporaryFolderAndRemovesIt) {
    Scenario s("silent_temp_folder");
    SandboxResult r = s.run({"-q"});
    std::string support = r.log(kSupportLog);
    std::smatch m;
    static const std::regex folder(
        R"(Unique Temporary Folder Path << (/tmp/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}) >> is Created)");
    ASSERT_TRUE(std::regex_search(support, m, folder)) << support.substr(0, 3000);
    EXPECT_TRUE(contains(support, "Extraction Success"));
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << "temporary folder removed";
}

TEST(StartAndEnd, FailedRunCopiesTheFoldersLogsButNotThePackageTexts) {
    Scenario s("failed_run_logs");
    SandboxResult r = s.run({"-q"});
    ASSERT_EQ(r.exit_code, 1);
    std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "/plugin.log Starts here"));
    EXPECT_TRUE(contains(support, "plugin log line"));
    EXPECT_TRUE(contains(support, "/notes.txt Starts here"));
    EXPECT_FALSE(contains(support, "Version.txt Starts here"));
    EXPECT_FALSE(contains(support, "KEVInfo.txt Starts here"));
    EXPECT_FALSE(contains(support, "HashOfHashFileList.txt Starts here"));
    EXPECT_FALSE(contains(support, "kev info"));
    EXPECT_TRUE(contains(support, "temp.exe does not exist"));
}

// A caller's umask of 000 leaves no log writable by others: the logs and the XARN record are
// created 0644, the record's lock 0600.
TEST(StartAndEnd, LogsAndTheXarnRecordKeepTheirModesUnderAnyUmask) {
    Scenario s("umask_000");
    s.sandbox.umask("000").post(
        "cd /var/log/orvane/updatepackage && find . -type f -printf '%m %P\\n' | sort > "
        "\"$VK_SANDBOX_WORK/modes.txt\"");
    SandboxResult r = s.run({"-q"});
    ASSERT_EQ(r.exit_code, 1) << r.stdout_text;
    const std::string modes = r.file("modes.txt");
    const std::string package_log = std::string("644 log/") + kPackageName + ".txt\n";
    const std::string support_log = std::string("644 log/support/") + kPackageName + ".log\n";
    for (const std::string& line : {package_log, support_log, std::string("644 log/support/XARN_messages.json\n"),
                                    std::string("600 log/support/XARN_messages.json.lock\n")}) {
        EXPECT_TRUE(contains(modes, line)) << line << modes;
    }
    std::istringstream lines(modes);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.rfind("644 ", 0) == 0 || line.rfind("600 ", 0) == 0) << line;
    }
}

TEST(StartAndEnd, XarnFileAccumulatesOneMessagePerRun) {
    Scenario s("xarn_accumulates");
    SandboxResult first = s.run({"--list"});
    ASSERT_EQ(first.exit_code, 0);
    std::string json = first.log(kXarnFile);
    EXPECT_EQ(json.rfind("{\n  \"xarnMessage\": [\n    {\n      \"name\": \"" + std::string(kPackageFileName), 0), 0u)
        << json;
    // A second run in the same log folder adds its message after the first.
    Sandbox second("xarn_accumulates_2");
    second.pre("mkdir -p /var/log/orvane && cp -a \"" + (first.work / "logs").string() + "\"/. /var/log/orvane/");
    SandboxResult r = second.run({s.package.string(), "-bogus"});
    std::string both = r.log(kXarnFile);
    EXPECT_NE(both.find("Operation completed successfully."), std::string::npos);
    EXPECT_NE(both.find("Invalid input provided"), std::string::npos) << both;
    EXPECT_LT(both.find("Operation completed successfully."), both.find("Invalid input provided"));
}

TEST(StartAndEnd, RedfishMessagesArePlantedOutsideTheExtractionFolderAreIgnored) {
    Scenario s("xarn_planted");
    s.sandbox.pre(
        "printf '%s' '{\"xarnMessage\":[{\"name\":\"x\",\"timestamp\":\"t\",\"message\":[{\"messageId\":"
        "\"66\",\"message\":\"planted\",\"severity\":\"Info\",\"resolution\":\"r\"}]}]}' > "
        "/tmp/vk-cwd/redfish_xarn_message.json");
    SandboxResult r = s.run({"-q"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(contains(r.log(kXarnFile), "planted"));
    EXPECT_TRUE(contains(r.log(kXarnFile), "An unexpected error occurred during the operation."));
}

TEST(StartAndEnd, ExtractCommand) {
    Scenario s("extract");
    s.sandbox.pre("mkdir -p /tmp/empty /tmp/full && touch /tmp/full/x && ln -s /tmp/empty /tmp/link")
        .post(
            "cd /tmp/out && find . | sort > \"$VK_SANDBOX_WORK/out.list\"; stat -c '%a' /tmp/out/invcol > "
            "\"$VK_SANDBOX_WORK/invcol.mode\"");
    SandboxResult r = s.run({"--extract", "/tmp/out"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "Successfully extracted to /tmp/out\n");
    std::string listing = r.file("out.list");
    EXPECT_TRUE(contains(listing, "./invcol\n")) << listing;
    EXPECT_TRUE(contains(listing, "./lib/libhelper.so\n")) << listing;
    EXPECT_EQ(r.file("invcol.mode"), "700\n");

    // What stands at the target, or on its way, is named; only a folder with entries gets the
    // line that tells to pick another name. A trailing "/" must not turn the link into the
    // folder it points to.
    struct Refusal {
        const char* name;
        const char* target;
        const char* what;  // what the line names; nullptr: a folder with entries
    };
    const Refusal refusals[] = {
        {"full", "/tmp/full", nullptr},
        {"link", "/tmp/link", "it is a symbolic link"},
        {"link_slash", "/tmp/link/", "it is a symbolic link"},
        {"link_slashes", "/tmp/link//", "it is a symbolic link"},
        {"dangling_link", "/tmp/dangling", "it is a symbolic link that leads nowhere"},
        {"file", "/tmp/file", "it is a regular file"},
        {"fifo", "/tmp/fifo", "it is a FIFO"},
        {"socket", "/tmp/socket", "it is a socket"},
        {"below_a_file", "/tmp/file/sub", "/tmp/file is a regular file"},
        {"below_a_file_deeper", "/tmp/file/sub/deeper", "/tmp/file is a regular file"},
    };
    for (const Refusal& c : refusals) {
        Scenario refused(std::string("extract_refused_") + c.name);
        refused.sandbox.pre(
            "mkdir -p /tmp/empty /tmp/full && touch /tmp/full/x && ln -s /tmp/empty /tmp/link && "
            "ln -s /tmp/nowhere /tmp/dangling && echo file > /tmp/file && mkfifo /tmp/fifo && "
            "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/tmp/socket\")'");
        refused.sandbox.post(
            "ls -A /tmp/empty > \"$VK_SANDBOX_WORK/empty.list\"; cd /tmp && find . -maxdepth 1 \\( -name file -o "
            "-name fifo -o -name socket -o -name dangling -o -name nowhere \\) -printf '%P %y\\n' | sort > "
            "\"$VK_SANDBOX_WORK/kinds.list\"");
        SandboxResult rr = refused.run({"--extract", c.target});
        const std::string line = c.what == nullptr
                                     ? std::string("Folder exists , retry with new folder name")
                                     : std::string("Cannot extract into ") + c.target + ": " + c.what +
                                           ", not a folder. Choose a folder that does not exist yet or is empty.";
        EXPECT_EQ(rr.exit_code, 1) << c.name;
        EXPECT_EQ(rr.stdout_text, line + "\n") << c.name;
        EXPECT_TRUE(contains(rr.log(kSupportLog), "Error code before being mapped: 142")) << c.name;
        EXPECT_EQ(rr.file("empty.list"), "") << c.name << ": nothing extracted through the link";
        // Whatever stood there stands as it was.
        EXPECT_EQ(rr.file("kinds.list"), "dangling l\nfifo p\nfile f\nsocket s\n") << c.name;
    }
    Scenario missing("extract_no_path");
    SandboxResult rm = missing.run({"--extract"});
    EXPECT_EQ(rm.exit_code, 1);
    EXPECT_EQ(rm.stdout_text,
              std::string(kPackageFileName) + " Error: Please provide a directory name for extraction.\n");
}

// A full disk and a damaged entry are both mere warnings of the archive library: each must stop
// the extraction as a failure, for the extract command and for a silent run alike.
TEST(StartAndEnd, FullDiskOrBadCrcFailsTheExtraction) {
    constexpr std::size_t kImageBytes = std::size_t{3} * 1024 * 1024;
    constexpr int kTinyFiles = 2500;
    struct Case {
        const char* name;
        bool disk_full;  // else the image's CRC is damaged
        bool quiet;      // -q, else --extract
    };
    const Case cases[] = {
        {"disk_full_extract", true, false},
        {"disk_full_quiet", true, true},
        {"bad_crc_extract", false, false},
        {"bad_crc_quiet", false, true},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_failure_") + c.name);
        std::map<std::string, std::string> files = {{"Version.txt", "Version 22.5.7\n"},
                                                    {"l64/invcol", "#!/bin/sh\necho inventory\n"}};
        if (c.disk_full && !c.quiet) {
            // Files of one byte each, which the space check counts as nothing: on a tmpfs each
            // takes a page of 4 KiB, so 2,500 of them do not fit into 7 MB.
            for (int i = 0; i < kTinyFiles; ++i) files["tiny/" + std::to_string(i)] = "t";
        } else {
            files["payload/image.bin"] = std::string(kImageBytes, 'I');
        }
        tools::PackageSpec spec;
        spec.payload = make_payload(sandbox.work() / "payload-src", files);
        fs::path package = make_package(sandbox.work() / "pkg", spec);
        if (c.disk_full && c.quiet) {
            // /tmp holds the extraction folder: the space check refuses it before anything is written.
            sandbox.pre("mount -o remount,size=1m /tmp");
        } else if (c.disk_full) {
            // The target folder of --extract passes the space check (7 MB free, 0 MB needed plus
            // the margin of 6) and fills up while it is written.
            sandbox.pre("mkdir -p /tmp/out && mount -t tmpfs -o size=7m vk-out /tmp/out");
        } else {
            corrupt_entry_crc(package, "payload/image.bin");
        }
        SandboxResult r =
            c.quiet ? sandbox.run({package.string(), "-q"}) : sandbox.run({package.string(), "--extract", "/tmp/out"});
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "Successfully extracted")) << c.name << ": " << r.stdout_text;
        if (c.quiet && c.disk_full) {
            EXPECT_EQ(r.stdout_text, "Not enough space available in Temp folder.\n") << c.name;
            EXPECT_FALSE(contains(r.log(kSupportLog), "Extraction success.")) << c.name;
        } else if (c.quiet) {
            EXPECT_TRUE(contains(r.log(kSupportLog), "Failed to extract the QBX")) << c.name;
            EXPECT_FALSE(contains(r.log(kSupportLog), "Extraction success.")) << c.name;
        } else {
            EXPECT_TRUE(contains(r.log(kSupportLog), "Extraction Failed")) << c.name;
            EXPECT_FALSE(contains(r.log(kSupportLog), "QBX extraction Successfull")) << c.name;
        }
    }
}

// The archive's offsets may count from the package's first byte (what the package builder
// writes) or from the archive's own (a ZIP file simply appended to the front end): both are
// listed and extracted, with either front end in front (the label release-stub-e2e runs this
// with the release stub, whose own image holds the ZIP signatures as data).
TEST(StartAndEnd, OffsetsFromThePackageOrFromTheArchiveAreBothRead) {
    struct Layout {
        const char* name;
        bool offsets_from_archive;
        bool zip64;
    };
    const Layout layouts[] = {
        {"from_package", false, false}, {"from_archive", true, false}, {"from_archive_zip64", true, true}};
    const std::string image(300000, 'F');
    for (const Layout& c : layouts) {
        Sandbox listed(std::string("offsets_list_") + c.name);
        tools::PackageSpec spec;
        spec.payload = make_payload(listed.work() / "payload-src",
                                    {{"Version.txt", "Version 22.5.7\n"}, {"payload/firmware.bin", image}});
        spec.offsets_from_archive = c.offsets_from_archive;
        spec.zip64 = c.zip64;
        const fs::path package = make_package(listed.work() / "pkg", spec);
        SandboxResult list = listed.run({package.string(), "--list"});
        EXPECT_EQ(list.exit_code, 0) << c.name << ": " << list.stdout_text;
        EXPECT_TRUE(contains(list.stdout_text, "Version.txt\npayload/\npayload/firmware.bin\n"))
            << c.name << ": " << list.stdout_text;

        Sandbox extracted(std::string("offsets_extract_") + c.name);
        extracted.post("cp /tmp/out/payload/firmware.bin \"$VK_SANDBOX_WORK/firmware.bin\"");
        SandboxResult extract = extracted.run({package.string(), "--extract", "/tmp/out"});
        EXPECT_EQ(extract.exit_code, 0) << c.name << ": " << extract.stdout_text;
        EXPECT_EQ(extract.stdout_text, "Successfully extracted to /tmp/out\n") << c.name;
        EXPECT_TRUE(extract.file("firmware.bin") == image) << c.name;
    }
}

TEST(StartAndEnd, HostileEntriesFailTheRunAndLeaveNoTemporaryFolder) {
    struct Hostile {
        const char* name;
        tools::RawEntry entry;
    };
    const Hostile cases[] = {
        {"dotdot", {"../evil.txt", "x", tools::EntryKind::File, 0}},
        {"absolute", {"/tmp/evil.txt", "x", tools::EntryKind::File, 0}},
        {"link_out", {"escape", "/etc", tools::EntryKind::Symlink, 0120777}},
    };
    for (const Hostile& c : cases) {
        Sandbox sandbox(std::string("hostile_") + c.name);
        tools::PackageSpec spec;
        spec.payload = make_payload(sandbox.work() / "payload-src", {{"Version.txt", "v\n"}});
        spec.raw_entries.push_back(c.entry);
        fs::path package = make_package(sandbox.work() / "pkg", spec);
        SandboxResult r = sandbox.run({package.string(), "-q"});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_TRUE(contains(r.log(kSupportLog), "Failed to extract the QBX")) << c.name;
        // Nothing escaped into /tmp and the temporary folder is gone.
        EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << c.name << ": " << r.file("tmp.list");
    }
}

TEST(StartAndEnd, UnwritableLogFolderIsReportedAndTheRunGoesOn) {
    Scenario s("log_folder_is_file");
    s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage && touch /var/log/orvane/updatepackage/log");
    SandboxResult r = s.run({"--list"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.stdout_text, "Failed to create Support Directory\n"));
    EXPECT_TRUE(contains(r.stdout_text, "Version.txt\n"));
}

// A log folder that is a symbolic link is refused, also when its path ends in "/", and no log
// lands in the link's target.
TEST(StartAndEnd, LogFolderThatIsALinkIsRefused) {
    struct Case {
        const char* name;
        const char* link;
        std::string console;
    };
    const Case cases[] = {
        {"log", "/var/log/orvane/updatepackage/log",
         "Security risk; directory is a symbolic link: /var/log/orvane/updatepackage/log/\n\n"
         "Failed to create Support Directory\n"},
        {"support", "/var/log/orvane/updatepackage/log/support",
         "Security risk; directory is a symbolic link: /var/log/orvane/updatepackage/log/support/\n\n"
         "Failed to create Debug Support Directory\n"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_folder_link_") + c.name);
        const std::string link = c.link;
        s.sandbox.pre("mkdir -p \"$(dirname " + link + ")\" /tmp/elsewhere && ln -s /tmp/elsewhere " + link)
            .post("ls -A /tmp/elsewhere > \"$VK_SANDBOX_WORK/elsewhere.list\"");
        SandboxResult r = s.run({"--list"});
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.stdout_text.rfind(c.console, 0), 0u) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.file("elsewhere.list"), "") << c.name << ": logs written through the link";
    }
}

// The log folders are reached through folders of root's, a link followed only where root alone
// decided it, and the folders written in must be root's and written by root alone: else the run
// is refused with the reason, and nothing is written, nor any lock file made, where a user can
// reach it. A /var/log that a group may write (root:syslog 0775 on some systems) keeps working.
TEST(StartAndEnd, LogFoldersAreReachedOnlyThroughWhatRootDecided) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string group_writes_var_log = "chgrp 65534 /var/log && chmod 0775 /var/log && ";
    struct Case {
        const char* name;
        std::string plant;
        const char* place;   // a folder that must stay empty ("" for none)
        std::string reason;  // of the refusal, "" when the run goes on
    };
    const Case cases[] = {
        {"group_writable_var_log", group_writes_var_log + "true", "", ""},
        {"roots_link_to_roots_folder", "mkdir -p /opt/logs && ln -s /opt/logs /var/log/orvane", "", ""},
        {"users_link_at_orvane",
         group_writes_var_log + "mkdir /opt/u && chown 65534:65534 /opt/u && " + as_user +
             "ln -s /opt/u /var/log/orvane",
         "/opt/u", "/var/log/orvane is a symbolic link of user 65534 in a folder of root"},
        {"users_folder_at_orvane", group_writes_var_log + as_user + "mkdir -m 0777 /var/log/orvane", "/var/log/orvane",
         "/var/log/orvane is a folder of user 65534, not of root"},
        {"roots_link_into_a_users_place",
         "mkdir -p /var/log/orvane /opt/u && chown 65534:65534 /opt/u && ln -s /opt/u /var/log/orvane/updatepackage",
         "/opt/u", "/opt/u is a folder of user 65534, not of root"},
        {"group_writable_update_package_folder",
         "mkdir -p /var/log/orvane/updatepackage && chmod 0775 /var/log/orvane/updatepackage",
         "/var/log/orvane/updatepackage", "/var/log/orvane/updatepackage can be written by group or others"},
        {"users_log_folder",
         "mkdir -p /var/log/orvane/updatepackage/log && chown 65534:65534 /var/log/orvane/updatepackage/log",
         "/var/log/orvane/updatepackage/log",
         "/var/log/orvane/updatepackage/log/ is a folder of user 65534, not of root"},
        {"group_writable_support_folder",
         "mkdir -p /var/log/orvane/updatepackage/log/support && chmod 0775 /var/log/orvane/updatepackage/log/support",
         "/var/log/orvane/updatepackage/log/support",
         "/var/log/orvane/updatepackage/log/support/ can be written by group or others"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_folders_") + c.name);
        s.sandbox.pre(c.plant).post(std::string("(ls -A '") + (*c.place != '\0' ? c.place : "/nonexistent") +
                                    "' > \"$VK_SANDBOX_WORK/place.list\"; cat /var/log/orvane/" + kPackageLog +
                                    " > \"$VK_SANDBOX_WORK/package.log\"; ls -A /var/log/orvane/updatepackage > "
                                    "\"$VK_SANDBOX_WORK/lock.list\") 2>/dev/null || true");
        SandboxResult r = s.run({"--list"});
        if (c.reason.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.file("package.log"), "Update Package finished.  Exit code = 0")) << c.name;
            EXPECT_FALSE(contains(r.stdout_text, "Security risk")) << c.name << "\n" << r.stdout_text;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "Security risk; directory cannot be used: " + c.reason + "\n"))
            << c.name << "\n"
            << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "Exit code = 1 (The log folders cannot be used: " + c.reason + ")\n"))
            << c.name << "\n"
            << r.stdout_text;
        EXPECT_EQ(r.file("place.list"), "") << c.name << ": written where a user reaches it";
        EXPECT_FALSE(contains(r.file("lock.list"), ".lock")) << c.name << ": " << r.file("lock.list");
        EXPECT_FALSE(contains(r.stdout_text, "payload/firmware.bin")) << c.name;
    }
}

// The closing lines each end a line: a second run's header starts on a line of its own.
TEST(StartAndEnd, ClosingLinesEndAndTheNextRunStartsOnItsOwnLine) {
    Scenario s("closing_lines");
    s.sandbox.pre("'" + s.package.string() + "' --list > /dev/null");
    SandboxResult r = s.run({"--list"});
    ASSERT_EQ(r.exit_code, 0);
    for (const std::string& log : {kPackageLog, kSupportLog}) {
        const std::string text = r.log(log);
        ASSERT_FALSE(text.empty()) << log;
        EXPECT_EQ(text.back(), '\n') << log;
        std::size_t headers = 0;
        for (std::size_t at = text.find("<< PACKAGE LOG ("); at != std::string::npos;
             at = text.find("<< PACKAGE LOG (", at + 1)) {
            EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << log << ": " << text.substr(at == 0 ? 0 : at - 40, 80);
            ++headers;
        }
        EXPECT_GE(headers, 4u) << log << ": two runs, each with a header and a closing line";
    }
    static const std::regex closing(
        R"(Update Package finished\.  Exit code = 0\n<<\d{4}-\d\d-\d\d \d\d:\d\d:\d\d>>\n<< PACKAGE LOG \()");
    EXPECT_TRUE(std::regex_search(r.log(kPackageLog), closing)) << r.log(kPackageLog);
}

// Runs started together each leave their record in the XARN file: the record is updated
// under a lock, through a temporary file of its own.
TEST(StartAndEnd, ConcurrentRunsEachKeepTheirXarnRecord) {
    constexpr int kRuns = 20;
    Scenario s("xarn_concurrent");
    SandboxResult r = s.sandbox.run(
        {"/bin/sh", "-c",
         "i=0; while [ $i -lt " + std::to_string(kRuns) + " ]; do \"$0\" --list > /dev/null & i=$((i+1)); done; wait",
         s.package.string()});
    ASSERT_EQ(r.exit_code, 0);
    const std::string json = r.log(kXarnFile);
    std::size_t records = 0;
    for (std::size_t at = json.find("\"messageId\""); at != std::string::npos;
         at = json.find("\"messageId\"", at + 1)) {
        ++records;
    }
    EXPECT_EQ(records, static_cast<std::size_t>(kRuns)) << json;
    for (const auto& entry : fs::directory_iterator(r.work / "logs/updatepackage/log/support")) {
        EXPECT_EQ(entry.path().filename().string().find("XARN_messages.json.tmp"), std::string::npos) << entry.path();
    }
}

TEST(StartAndEnd, RebootForRunCodeSixReachesOnlyTheFakeSystemctl) {
    Sandbox sandbox("reboot_code_six");
    SandboxResult r = sandbox.run({VK_CLEANUP_DRIVER, "/tmp/extraction", "6"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.fake_calls("systemctl"), std::vector<std::string>{"reboot"});
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << "folder removed for code 6";

    Sandbox failing("reboot_fails");
    failing.pre("chmod 0644 \"$VK_SANDBOX_WORK/fakes/systemctl\"");
    SandboxResult f = failing.run({VK_CLEANUP_DRIVER, "/tmp/extraction", "6"});
    EXPECT_EQ(f.exit_code, 1) << "a reboot that cannot be started turns 6 into 1";
}

}  // namespace
}  // namespace vk::test
