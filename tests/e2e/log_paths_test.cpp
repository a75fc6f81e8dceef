// What stands at the paths of the logs, and the package's own file, with the real package inside
// the sandbox: only regular files are opened, and the console says what was not used.
#include <gtest/gtest.h>

#include <string>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

const std::string kPackageLog = std::string("updatepackage/log/") + kPackageName + ".txt";
const std::string kPackageLogPath = "/var/log/orvane/" + kPackageLog;
// A run that waits in an open is ended by this, never by SIGTERM: the exit status then tells.
const std::vector<std::string> kKilledAfterAMinute = {"timeout", "-s", "KILL", "60"};
constexpr int kKilledStatus = 128 + 9;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Scenario {
    Sandbox sandbox;
    fs::path package;

    explicit Scenario(const std::string& name) : sandbox(name) {
        package = make_sample_package(sandbox.work() / "pkg");
    }
    SandboxResult run(const std::vector<std::string>& args) {
        std::vector<std::string> command = kKilledAfterAMinute;
        command.push_back(package.string());
        command.insert(command.end(), args.begin(), args.end());
        return sandbox.run(command);
    }
};

TEST(LogPaths, FifoAtALogPathHoldsNoRunAndTheConsoleSaysWhy) {
    struct Case {
        const char* name;
        std::string fifo;    // where the FIFO is put
        std::string option;  // the copy option, "" for none
        bool package_log;    // whether the package log is still written
    };
    const Case cases[] = {
        {"ascii_copy", "/tmp/update.log", "-log=/tmp/update.log", true},
        {"unicode_copy", "/tmp/update.log", "-ulog=/tmp/update.log", true},
        {"package_log", kPackageLogPath, "", false},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_fifo_") + c.name);
        s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support && mkfifo " + c.fifo)
            .post("[ -p " + c.fifo + " ] && touch \"$VK_SANDBOX_WORK/fifo-kept\"");
        std::vector<std::string> args{"--list"};
        if (!c.option.empty()) args.push_back(c.option);
        SandboxResult r = s.run(args);
        EXPECT_NE(r.exit_code, kKilledStatus) << c.name << ": the run waited in the FIFO's open";
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "The log file " + c.fifo + " is not used: it is a FIFO, not a regular file\n"))
            << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << c.name;
        EXPECT_TRUE(r.has("fifo-kept")) << c.name << ": the FIFO was replaced";
        // The results hold a copy of the FIFO where the package log was: it is not read.
        if (c.package_log) {
            EXPECT_TRUE(contains(r.log(kPackageLog), "Update Package finished.  Exit code = 0")) << c.name;
        }
        EXPECT_TRUE(contains(r.log(kSupportLog), "is not used: it is a FIFO, not a regular file")) << c.name;
    }
}

TEST(LogPaths, LinkAtTheCopyPathIsReplacedNotWrittenThrough) {
    Scenario s("log_path_link");
    s.sandbox.pre("printf victim > /tmp/victim && ln -s /tmp/victim /tmp/update.log")
        .post("[ -f /tmp/update.log ] && [ ! -L /tmp/update.log ] && cp /tmp/update.log \"$VK_SANDBOX_WORK/copy\"; "
              "cp /tmp/victim \"$VK_SANDBOX_WORK/victim\"");
    SandboxResult r = s.run({"--list", "-log=/tmp/update.log"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.file("victim"), "victim");
    EXPECT_TRUE(contains(r.file("copy"), "Update Package finished.  Exit code = 0")) << r.file("copy");
    EXPECT_TRUE(contains(r.stdout_text,
                         "The log file /tmp/update.log was a symbolic link: the link is removed and the log written in "
                         "its place\n"))
        << r.stdout_text;
}

// A copy of the package log is reached one name at a time: a link on the way is followed only
// where no user but root can have decided it. What is refused, or cannot be had (a missing
// folder too), is named on the console with the reason; the run goes on, and nothing is written
// where a user's link leads.
TEST(LogPaths, CopyPathsAreReachedOnlyThroughLinksThatRootDecided) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // A folder of root's that no user can enter, with a large log in it; a user's home.
    const std::string set_up =
        "mkdir -m 700 /opt/victim && head -c 600000 /dev/zero | tr '\\0' v > /opt/victim/run.log && "
        "mkdir -p /opt/home/u && chown 65534:65534 /opt/home/u && "
        "mkdir /opt/logs && ln -s /opt/logs /opt/logs-link";
    struct Case {
        const char* name;
        const char* plant;   // run as user 65534 before the package starts
        std::string option;  // the copy option
        std::string line;    // what the console says about the copy, "" for nothing
        const char* copy;    // where the copy is written, "" for nowhere
    };
    const Case cases[] = {
        {"user_link_in_own_folder_ascii", "ln -s /opt/victim /opt/home/u/d", "-log=/opt/home/u/d/run.log",
         "The log file /opt/home/u/d/run.log is not used: / (where /opt/home/u/d leads) is root's but is reached "
         "through /opt/home/u/d, which user 65534 controls\n",
         ""},
        {"user_link_in_own_folder_unicode", "ln -s /opt/victim /opt/home/u/d", "-ulog=/opt/home/u/d/run.log",
         "The log file /opt/home/u/d/run.log is not used: / (where /opt/home/u/d leads) is root's but is reached "
         "through /opt/home/u/d, which user 65534 controls\n",
         ""},
        {"user_link_planted_in_tmp", "ln -s /opt/victim /tmp/upd", "-log=/tmp/upd/run.log",
         "The log file /tmp/upd/run.log is not used: /tmp/upd is a symbolic link of user 65534 in a folder of root\n",
         ""},
        {"missing_folder", "true", "-log=/tmp/nowhere/run.log",
         "The log file /tmp/nowhere/run.log is not used: /tmp/nowhere: No such file or directory\n", ""},
        {"root_link", "true", "-log=/opt/logs-link/run.log", "", "/opt/logs/run.log"},
        {"user_link_to_own_folder", "mkdir /opt/home/u/logs && ln -s logs /opt/home/u/d", "-log=/opt/home/u/d/run.log",
         "", "/opt/home/u/logs/run.log"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_resolved_") + c.name);
        s.sandbox.pre(set_up + " && " + as_user + "sh -c '" + c.plant + "'")
            .post("md5sum < /opt/victim/run.log > \"$VK_SANDBOX_WORK/victim.sum\"; ls /opt/victim > "
                  "\"$VK_SANDBOX_WORK/victim.list\"; cp '" +
                  std::string(*c.copy != '\0' ? c.copy : "/nonexistent") +
                  "' \"$VK_SANDBOX_WORK/copy\" 2>/dev/null || true");
        SandboxResult r = s.run({"--list", c.option});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << c.name;
        EXPECT_EQ(r.file("victim.list"), "run.log\n") << c.name;
        EXPECT_EQ(r.file("victim.sum"), "a3f37d47a3adce4806abed12f1dd4102  -\n") << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(contains(r.stdout_text, c.line)) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.log(kSupportLog), c.line.substr(0, c.line.size() - 1))) << c.name;
            EXPECT_FALSE(r.has("copy")) << c.name;
        } else {
            EXPECT_FALSE(contains(r.stdout_text, "The log file")) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.file("copy"), "Update Package finished.  Exit code = 0")) << c.name;
        }
    }
}

// The file opened as a log is the one that was looked at: a user who puts another file at a
// copy's path in their own folder between the look and the open has it refused with what it is.
// Once the copy is open, it is the file written: what the user (or, where hard links are not
// protected, a hard link of a root file) puts at its path meanwhile receives nothing and is not
// emptied, and the lines go on into the file opened.
TEST(LogPaths, AFilePutAtACopyPathBetweenTheLookAndTheOpenIsNotUsed) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    struct Case {
        const char* name;
        bool existing;     // the user made the copy before the run
        const char* hold;  // the open that the run waits at
        const char* swap;  // run in the folder while the run waits at the hold
        bool swap_as_root;  // the swap needs root (a hard link of a root file)
        const char* kind;   // what the console calls the file put there; nullptr: the copy is used
    };
    const Case cases[] = {
        {"by_another_file", true, "run.log", "mv run.log run.old && echo other > run.log", false,
         "a file put in its place while it was opened"},
        // A FIFO that a reader holds: its open for writing would not fail on its own.
        {"by_a_fifo", true, "run.log", "mv run.log run.old && mkfifo run.log && (sleep 3 <> run.log &)", false,
         "a FIFO"},
        // Made by the run, then replaced before its lines: the XARN record is opened after the copies.
        {"by_a_link_once_made", false, "XARN_messages.json", "mv run.log run.old && ln -s /opt/victim/run.log run.log",
         false, nullptr},
        {"by_a_fifo_once_made", false, "XARN_messages.json",
         "mv run.log run.old && mkfifo run.log && (sleep 3 <> run.log &)", false, nullptr},
        {"by_a_hard_link_once_opened", true, "XARN_messages.json",
         "mv run.log run.old && ln /opt/victim/run.log run.log", true, nullptr},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_swapped_at_open_") + c.name);
        const std::string release = (s.sandbox.work() / "hold.release").string();
        s.sandbox.hold_before_open(c.hold).release_hold_at(release);
        // The victim is larger than a log that a run starts anew.
        s.sandbox.pre(
            "mkdir -m 700 /opt/victim && head -c 600000 /dev/zero | tr '\\0' v > /opt/victim/run.log && "
            "mkdir -p /opt/home/u && chown 65534:65534 /opt/home/u" +
            (c.existing ? " && " + as_user + "sh -c 'echo old > /opt/home/u/run.log'" : std::string()));
        s.sandbox.meanwhile(hold_reached_shell() + "; " + (c.swap_as_root ? std::string() : as_user) +
                            "sh -c 'cd /opt/home/u && " + c.swap + "'; " + release_hold_shell(release));
        s.sandbox.post(
            "md5sum < /opt/victim/run.log > \"$VK_SANDBOX_WORK/victim.sum\"; "
            "grep -h 'Update Package finished' /opt/home/u/run.old > \"$VK_SANDBOX_WORK/opened\" || true");
        // Started by the rig itself, not through "timeout": the hold is the shim's, and the shim is
        // loaded into the program that the rig starts alone.
        SandboxResult r = s.sandbox.run({s.package.string(), "--list", "-log=/opt/home/u/run.log"});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_EQ(r.file("victim.sum"), "a3f37d47a3adce4806abed12f1dd4102  -\n") << c.name;
        if (c.kind != nullptr) {
            EXPECT_TRUE(contains(r.stdout_text, std::string("The log file /opt/home/u/run.log is not used: it is ") +
                                                    c.kind + ", not a regular file\n"))
                << c.name << "\n"
                << r.stdout_text;
        } else {
            EXPECT_FALSE(contains(r.stdout_text, "The log file")) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.file("opened"), "Update Package finished.  Exit code = 0")) << c.name;
        }
    }
}

// A copy that the run makes is made with exclusive creation, never following a link: a user who
// puts a link or a second name of a file of root's at the copy's name in their own folder between
// the run's look (nothing there) and its creation has neither written nor given to them. The
// link is removed and the copy made in its place; the file of root's is refused.
TEST(LogPaths, ANamePutAtAMissingCopyBeforeItIsMadeIsNeverWrittenThrough) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string kVictimSum = "a3f37d47a3adce4806abed12f1dd4102  -\n";
    struct Case {
        const char* name;
        const char* option;
        const char* put;    // run as the user in their folder while the run waits at the creation
        std::string line;   // what the console says
        const char* owner;  // the copy's owner afterwards
    };
    const Case cases[] = {
        {"link_to_a_file_of_roots", "-log=/opt/home/u/run.log", "ln -s /opt/victim/run.log run.log",
         "The log file /opt/home/u/run.log was a symbolic link: the link is removed and the log written in its place",
         "65534:65534"},
        {"second_name_of_a_file_of_roots", "-ulog=/opt/home/u/run.log", "ln /opt/srv/shared.cfg run.log",
         "The log file /opt/home/u/run.log is not used: run.log is root's in a folder that user 65534 controls", "0:0"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_raced_before_creation_") + c.name);
        const std::string release = (s.sandbox.work() / "hold.release").string();
        s.sandbox.hold_before_open("run.log").release_hold_at(release);
        // Files of root's larger than a log that a run starts anew: one that no user can reach, one
        // that every user may write (and so link where hard links are protected).
        s.sandbox.pre(
            "mkdir -m 700 /opt/victim && head -c 600000 /dev/zero | tr '\\0' v > /opt/victim/run.log && "
            "mkdir /opt/srv && cp /opt/victim/run.log /opt/srv/shared.cfg && chmod 0666 /opt/srv/shared.cfg && "
            "mkdir -p /opt/home/u && chown 65534:65534 /opt/home/u");
        s.sandbox.meanwhile(hold_reached_shell() + "; " + as_user + "sh -c 'cd /opt/home/u && " + c.put + "'; " +
                            release_hold_shell(release));
        s.sandbox.post(
            "md5sum < /opt/victim/run.log > \"$VK_SANDBOX_WORK/victim.sum\"; "
            "md5sum < /opt/srv/shared.cfg > \"$VK_SANDBOX_WORK/shared.sum\"; "
            "stat -c %u:%g /opt/victim/run.log /opt/srv/shared.cfg > \"$VK_SANDBOX_WORK/victims.owner\"; "
            "stat -c %u:%g /opt/home/u/run.log > \"$VK_SANDBOX_WORK/owner\"");
        SandboxResult r = s.sandbox.run({s.package.string(), "--list", c.option});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, c.line + "\n")) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.file("victim.sum"), kVictimSum) << c.name;
        EXPECT_EQ(r.file("shared.sum"), kVictimSum) << c.name;
        EXPECT_EQ(r.file("victims.owner"), "0:0\n0:0\n") << c.name;
        EXPECT_EQ(r.file("owner"), std::string(c.owner) + "\n") << c.name;
    }
}

// A copy in a place that a user controls is that user's file, never root's: the copy that a run
// makes there is given to the user before its first line, and a file of root's there is refused
// whatever its links. The race of a user who hard-links a file of root's at the copy's name and
// removes that name once the run has opened it leaves a file of root's with one link at the
// moment it is judged: that state is planted here as it is. In a folder of root's that others
// can write (sticky or not) a copy is taken again only when a run made it (its mark). A file
// refused, larger than a log that a run starts anew, is neither emptied nor written.
TEST(LogPaths, CopyIsWrittenOnlyIntoAFileThatMayBeWrittenWhereItStands) {
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // A file of root's that every user may write (0666), larger than a log that a run starts anew,
    // on each file system used; a user's home; a folder of root's that a group writes.
    const std::string set_up =
        "for v in /opt/srv /tmp/srv; do mkdir $v && head -c 600000 /dev/zero | tr '\\0' v > $v/shared.cfg && "
        "chmod 0666 $v/shared.cfg; done && mkdir -p /opt/home/u && chown 65534:65534 /opt/home/u && "
        "mkdir -m 775 /opt/shared && chgrp 65534 /opt/shared";
    const std::string earlier_run = "\"$VK_PACKAGE\" --list ";
    const std::string kVictimSum = "a3f37d47a3adce4806abed12f1dd4102  -\n";
    struct Case {
        const char* name;
        std::string plant;   // run as root before the package starts
        std::string copy;    // the copy's path
        bool unicode;        // -ulog= rather than -log=
        std::string reason;  // what the console says after "is not used: ", "" when the copy is used
        const char* owner;   // the copy's owner and group afterwards
        int finished;        // how many runs the copy shows ended
    };
    const char* const kNotMade =
        "run.log is root's, not a copy that a run of the package made, in a folder that "
        "other users can write";
    const Case cases[] = {
        {"users_folder_root_file_judged_with_one_link", "mv /opt/srv/shared.cfg /opt/home/u/run.log",
         "/opt/home/u/run.log", false, "run.log is root's in a folder that user 65534 controls", "0:0", 0},
        {"users_folder_root_file_linked_by_the_user", as_user + "ln /opt/srv/shared.cfg /opt/home/u/run.log",
         "/opt/home/u/run.log", false, "run.log is root's in a folder that user 65534 controls", "0:0", 0},
        {"users_folder_users_own_file", as_user + "sh -c 'echo mine > /opt/home/u/run.log'", "/opt/home/u/run.log",
         false, "", "65534:65534", 1},
        {"users_folder_made_by_an_earlier_run", earlier_run + "-log=/opt/home/u/run.log", "/opt/home/u/run.log", false,
         "", "65534:65534", 2},
        {"group_writable_root_file", "mv /opt/srv/shared.cfg /opt/shared/run.log", "/opt/shared/run.log", false,
         kNotMade, "0:0", 0},
        {"group_writable_made_by_an_earlier_run", earlier_run + "-log=/opt/shared/run.log", "/opt/shared/run.log",
         false, "", "0:0", 2},
        {"tmp_root_file_linked_by_the_user", as_user + "ln /tmp/srv/shared.cfg /tmp/run.log", "/tmp/run.log", true,
         kNotMade, "0:0", 0},
        {"tmp_users_file", as_user + "sh -c 'echo mine > /tmp/run.log'", "/tmp/run.log", true,
         "run.log is user 65534's, not a copy that a run of the package made, in a folder that other users can write",
         "65534:65534", 0},
        {"tmp_made_by_an_earlier_run", earlier_run + "-ulog=/tmp/run.log", "/tmp/run.log", true, "", "0:0", 2},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_copy_owner_") + c.name);
        s.sandbox.pre("export VK_PACKAGE='" + s.package.string() + "' && " + set_up + " && " + c.plant + " >/dev/null")
            .post("stat -c %u:%g " + c.copy + " > \"$VK_SANDBOX_WORK/owner\"; md5sum < " + c.copy +
                  " > \"$VK_SANDBOX_WORK/copy.sum\"; grep -c 'Update Package finished' " + c.copy +
                  " > \"$VK_SANDBOX_WORK/finished\" || true");
        SandboxResult r = s.run({"--list", (c.unicode ? "-ulog=" : "-log=") + c.copy});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_EQ(r.file("owner"), std::string(c.owner) + "\n") << c.name;
        EXPECT_EQ(r.file("finished"), std::to_string(c.finished) + "\n") << c.name;
        if (!c.reason.empty()) {
            const std::string line = "The log file " + c.copy + " is not used: " + c.reason;
            EXPECT_TRUE(contains(r.stdout_text, line + "\n")) << c.name << "\n" << r.stdout_text;
            EXPECT_TRUE(contains(r.log(kSupportLog), line)) << c.name;
            if (std::string(c.owner) == "0:0") {
                EXPECT_EQ(r.file("copy.sum"), kVictimSum) << c.name << ": a refused file of root's was changed";
            }
        } else {
            EXPECT_FALSE(contains(r.stdout_text, "The log file")) << c.name << "\n" << r.stdout_text;
        }
    }
}

// A copy never lands on the run's own files: its package log, support log, XARN record or lock
// file, whether named by its path or by a second name of it. It is refused with the reason, and
// each log is written once.
TEST(LogPaths, CopyNeverLandsOnTheRunsOwnFiles) {
    const std::string support = "/var/log/orvane/updatepackage/log/support/";
    struct Case {
        const char* name;
        std::string option;
        const char* what;   // what the console says the file is
        const char* plant;  // run as root before the package starts
    };
    const Case cases[] = {
        {"package_log", "-log=" + kPackageLogPath, "the package log", "true"},
        {"package_log_by_a_second_name", "-log=/var/log/orvane/copy.txt", "the package log",
         "ln /var/log/orvane/updatepackage/log/Network_Firmware_7XK2P_LN64_22.5.7_A00.txt /var/log/orvane/copy.txt"},
        {"support_log", "-ulog=" + support + kPackageName + ".log", "the support log", "true"},
        {"xarn_record", "-log=" + support + "XARN_messages.json", "the XARN record", "true"},
        {"lock_file", "-log=/var/log/orvane/updatepackage/.lock", "the instance lock file", "true"},
        // The lock that decides, in the folder of root's alone that the run reaches before the logs.
        {"deciding_lock_file", "-log=/var/lib/orvane/updatepackage/.lock", "the instance lock file", "true"},
        {"deciding_lock_deadline", "-log=/var/lib/orvane/updatepackage/.lock.deadline",
         "the deadline file of the instance lock", "true"},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_own_file_") + c.name);
        s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support && echo old > " + kPackageLogPath + " && " +
                      c.plant);
        SandboxResult r = s.run({"--list", c.option});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        const std::string path = c.option.substr(c.option.find('=') + 1);
        const std::string line = "The log file " + path + " is not used: it is " + c.what;
        EXPECT_TRUE(contains(r.stdout_text, line + "\n")) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.log(kSupportLog), line)) << c.name;
        // Each log has the run once.
        const std::string package_log = r.log(kPackageLog);
        EXPECT_EQ(package_log.find("Update Package finished"), package_log.rfind("Update Package finished"))
            << c.name << package_log;
        EXPECT_NE(package_log.find("Update Package finished.  Exit code = 0"), std::string::npos) << c.name;
        const std::string support_log = r.log(kSupportLog);
        EXPECT_EQ(support_log.find("Log initalized"), support_log.rfind("Log initalized")) << c.name;
        EXPECT_TRUE(contains(r.log(kXarnFile), "\"messageId\": \"0\"")) << c.name << r.log(kXarnFile);
        EXPECT_FALSE(r.has("logs/updatepackage/.lock")) << c.name;
    }
}

// A package whose file name is as long as a folder takes: the logs' names are cut to fit, the
// debug log is made and merged, and the copy is written as for any package.
TEST(LogPaths, LongPackageNameStillGetsItsLogsAndCopy) {
    struct Case {
        const char* name;
        std::string file_name;
        std::string log_name;  // the package's name in the logs' names (the support log's)
    };
    const Case cases[] = {
        {"250_bytes", std::string(246, 'N') + ".BIN", std::string(246, 'N')},
        {"255_bytes_without_bin", std::string(255, 'N'), std::string(251, 'N')},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_long_package_name_") + c.name);
        const fs::path package = s.package.parent_path() / c.file_name;
        fs::rename(s.package, package);
        s.package = package;
        s.sandbox.pre("mkdir /opt/copies")
            .post(
                "cat /opt/copies/run.log > \"$VK_SANDBOX_WORK/copy\" 2>/dev/null; ls -A "
                "/var/log/orvane/updatepackage/log/support > \"$VK_SANDBOX_WORK/support.list\"");
        SandboxResult r = s.run({"--list", "-log=/opt/copies/run.log"});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "The log file")) << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.file("copy"), "Update Package finished.  Exit code = 0")) << c.name;
        EXPECT_TRUE(contains(r.log("updatepackage/log/" + c.log_name + ".txt"), "Update Package finished")) << c.name;
        const std::string support_log = r.log("updatepackage/log/support/" + c.log_name + ".log");
        EXPECT_TRUE(contains(support_log, "Log initalized")) << c.name << ": the debug log was not merged";
        EXPECT_FALSE(contains(r.file("support.list"), "_debug_log.txt")) << c.name << r.file("support.list");
    }
}

// Runs that share the XARN record replace it by a rename under their lock. A run looks at the
// record when it starts, and starts an oversized one anew once it holds the instance lock, under
// the same lock: another run's replacement meanwhile is neither taken for a file put in its place
// nor emptied.
TEST(LogPaths, XarnRecordReplacedByAnotherRunMeanwhileIsNeitherRefusedNorEmptied) {
    struct Case {
        const char* name;
        const char* record;  // shell that writes the record before the run ($1: its path)
    };
    const Case cases[] = {
        // Looked at and opened when the run starts.
        {"looked_at_on_start", "echo '{\"xarnMessage\": []}' > \"$1\""},
        // Past the restart size, without a support log: emptied once the run holds the instance lock.
        {"started_anew", "truncate -s 600000 \"$1\""},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("xarn_record_replaced_meanwhile_") + c.name);
        const std::string record = "/var/log/orvane/" + kXarnFile;
        const std::string release = (s.sandbox.work() / "hold.release").string();
        write_text(s.sandbox.work() / "other_record",
                   R"({"xarnMessage": [{"name": "Other_Package.BIN", "timestamp": "2026-12-16T08:00:00.000Z", )"
                   R"("message": [{"messageId": "0", "message": "Operation completed successfully.", )"
                   R"("severity": "Info", "resolution": "No Action required"}]}]})");
        // The other run: once it has the lock it notes whether this run had passed the hold, then
        // writes its record beside the old one and renames it in.
        write_text(s.sandbox.work() / "other_run.sh",
                   "exec flock \"$1.lock\" sh -c '\n"
                   "grep -c \"^release \" \"$VK_SANDBOX_WORK/ipmi/shim.record\" > \"$VK_SANDBOX_WORK/released_first\"\n"
                   "cp \"$VK_SANDBOX_WORK/other_record\" \"$0.other\" && mv \"$0.other\" \"$0\"' \"$1\"\n");
        write_text(s.sandbox.work() / "record.sh", std::string(c.record) + "\n");
        s.sandbox.hold_before_open("XARN_messages.json").release_hold_at(release);
        s.sandbox.pre("mkdir -p \"$(dirname " + record + ")\" && sh \"$VK_SANDBOX_WORK/record.sh\" " + record);
        s.sandbox.meanwhile(hold_reached_shell() + "; sh \"$VK_SANDBOX_WORK/other_run.sh\" " + record + " & sleep 1; " +
                            release_hold_shell(release) + "; wait");
        s.sandbox.post("until [ -e \"$VK_SANDBOX_WORK/released_first\" ]; do sleep 0.05; done; flock " + record +
                       ".lock cp " + record + " \"$VK_SANDBOX_WORK/record\"");
        SandboxResult r = s.sandbox.run({s.package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "The log file")) << c.name << r.stdout_text;
        EXPECT_EQ(r.file("released_first"), "1\n") << c.name;
        // The other run's record came in and stayed (this run's entry follows it where this run
        // wrote last).
        EXPECT_TRUE(contains(r.file("record"), "\"name\": \"Other_Package.BIN\"")) << c.name << r.file("record");
    }
}

// A log that a run starts anew is emptied only once it is open and known to be the file looked
// at: what is put at its name between the look and the open (here a second name of another
// file) is neither emptied nor written.
TEST(LogPaths, ALogStartedAnewIsEmptiedOnlyOnceItIsTheFileLookedAt) {
    Scenario s("xarn_started_anew_swapped_at_open");
    const std::string record = "/var/log/orvane/" + kXarnFile;
    const std::string release = (s.sandbox.work() / "hold.release").string();
    // Past the restart size, without a support log: the record is started anew once the run holds
    // the instance lock, by its first open.
    s.sandbox.hold_before_open("XARN_messages.json").release_hold_at(release);
    s.sandbox.pre("mkdir -p \"$(dirname " + record + ")\" && truncate -s 600000 " + record +
                  " && echo victim > /var/log/victim");
    s.sandbox.meanwhile(hold_reached_shell() + "; mv " + record + " " + record + ".old && ln /var/log/victim " +
                        record + "; " + release_hold_shell(release));
    s.sandbox.post("cat /var/log/victim > \"$VK_SANDBOX_WORK/victim\"");
    SandboxResult r = s.sandbox.run({s.package.string(), "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.file("victim"), "victim\n");
}

// Without /proc the package reads itself by the path it was started from, once it has checked
// that the file there is the program that runs.
// Its log copy is written there too: the copy is opened once, in the folder reached for it.
TEST(LogPaths, PackageWithoutProcReadsItselfByItsStartPath) {
    Scenario s("own_file_without_proc");
    s.sandbox.pre("mkdir /opt/copies && mount -t tmpfs vk-no-proc /proc")
        .post("cat /opt/copies/run.log > \"$VK_SANDBOX_WORK/copy\" 2>/dev/null || true");
    SandboxResult r = s.run({"--list", "-log=/opt/copies/run.log"});
    EXPECT_FALSE(contains(r.stdout_text, "The log file")) << r.stdout_text;
    EXPECT_TRUE(contains(r.file("copy"), "Update Package finished.  Exit code = 0")) << r.file("copy");
    // The leak check of a sanitizer build fails at the exit without /proc: the run's own exit
    // code is the one it logged.
    EXPECT_TRUE(contains(r.log(kSupportLog), "Exit Code = 0 (Success)")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << r.stdout_text;
    EXPECT_TRUE(contains(r.log(kSupportLog), "Commands:  " + s.package.string() + " --list"))
        << r.log(kSupportLog).substr(0, 400);
}

// A run that cannot make its debug log (the support folder's file system has no inode left) says
// so on the console and in the support log, with the reason, and goes on without it.
TEST(LogPaths, ARunWithoutItsDebugLogSaysWhy) {
    Scenario s("log_path_debug_log_cannot_be_made");
    const std::string support = "/var/log/orvane/updatepackage/log/support";
    // A file system of two inodes: its folder and the support log.
    s.sandbox.pre("'" + s.package.string() + "' --list > /dev/null && mount -t tmpfs -o nr_inodes=2,mode=755 " +
                  "vk-no-inode " + support + " && : > " + support + "/" + kPackageName + ".log");
    SandboxResult r = s.run({"--list"});
    const std::string line = "The debug log of this run cannot be made in " + support +
                             "/: No space left on device. The run goes on "
                             "without it.";
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, line + "\n")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << r.stdout_text;
    EXPECT_TRUE(contains(r.log(kSupportLog), line)) << r.log(kSupportLog);
}

}  // namespace
}  // namespace vk::test
