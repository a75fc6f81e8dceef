// A run is over only when every process it started is gone: the front end killed alone while
// its update plug-in sleeps, then a second run at once (from this namespace, or from another pid
// and network namespace that shares /tmp, /var/lib/orvane and /var/log/orvane), then a run once
// the plug-in has ended. A front end that lives is never taken over, however long it waits; a
// killed one's programs hold later runs off until its deadline, the same moment in every time
// namespace, and counting the framework's rollback program. Runs started at once, in one
// namespace or in namespaces of their own, never update two at once, nor do runs between which a
// member of /var/log's group renamed /var/log/orvane away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
const std::string kAlreadyRunning =
    "Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with "
    "another update.)";
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The update plug-in says that it sleeps, and sleeps until it is told to go on.
const char kSleepingPlugin[] =
    "touch /opt/orvane/plugin-sleeps\n"
    "while [ ! -e /opt/orvane/plugin-go ]; do sleep 0.05; done";

// The first run is killed (SIGKILL to the front end alone) while its plug-in sleeps; the
// second starts at once; the plug-in is let go, and once the lock is free the third runs.
// `other_side` is put in front of the second and third runs.
std::string killed_front_end_script(const std::string& other_side) {
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    return "lock=/var/log/orvane/updatepackage/.lock; "
           "\"$0\" -q >/dev/null 2>&1 & first=$!; "
           "n=0; while [ ! -e /opt/orvane/plugin-sleeps ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
           "front=$(cat $lock); printf %s \"$front\" > " +
           w +
           "/front.pid; "
           "kill -KILL \"$front\"; wait $first; echo \"first=$?\"; "
           "ls -A /tmp > " +
           w + "/tmp.killed; " + other_side + " \"$0\" -q > " + w +
           "/second.out 2>&1; echo \"second=$?\"; "
           "ls -A /tmp > " +
           w +
           "/tmp.second; "
           "touch /opt/orvane/plugin-go; "
           "n=0; while ! flock -n $lock true && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; " +
           other_side + " \"$0\" --list >/dev/null 2>&1; echo \"third=$?\"; ls -A /tmp > " + w + "/tmp.third";
}

std::vector<std::string> uuid_folders(const std::string& listing) {
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, kUuid)) names.push_back(line);
    }
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first line of `text` that holds `part` ("" when none).
std::string line_with(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return "";
    const std::size_t before = text.rfind('\n', at);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    const std::size_t end = text.find('\n', at);
    return text.substr(start, end == std::string::npos ? end : end - start);
}

struct Side {
    const char* scenario;
    const char* prefix;
};

class FrontEndKilledWhilePluginSleeps : public ::testing::TestWithParam<Side> {};

TEST_P(FrontEndKilledWhilePluginSleeps, NextRunIsRefusedAndRemovesNothingUntilThePluginHasEnded) {
    SilentPackage p;
    p.update_extra = kSleepingPlugin;
    // A second update beside the first (what the lock is there to prevent) would wait no longer.
    p.update_timeout = 20;
    Sandbox sandbox = silent_sandbox(GetParam().scenario);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({"/bin/sh", "-c", killed_front_end_script(GetParam().prefix), file.string()});

    EXPECT_TRUE(contains(r.stdout_text, "first=137")) << r.stdout_text;
    const std::string front = r.file("front.pid");
    ASSERT_FALSE(front.empty());
    const std::vector<std::string> killed = uuid_folders(r.file("tmp.killed"));
    ASSERT_EQ(killed.size(), 1u) << r.file("tmp.killed");

    // While the plug-in lives the run is not over: refused, and its folder stays.
    EXPECT_TRUE(contains(r.stdout_text, "second=1")) << r.stdout_text;
    // The plug-in that holds the lock is named where it can be seen.
    const std::string holder_line = "The running update's lock is held by process ";
    const bool same_namespace = GetParam().prefix[0] == '\0';
    EXPECT_EQ(r.file("second.out").rfind(kAlreadyRunning + "\n", 0), 0u) << r.file("second.out");
    EXPECT_EQ(contains(r.file("second.out"), holder_line), same_namespace) << r.file("second.out");
    EXPECT_EQ(uuid_folders(r.file("tmp.second")), killed);
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "QBX already running with PID: " + front)) << support;

    // Once it has ended, the next run goes ahead and removes the dead run's folder.
    EXPECT_TRUE(contains(r.stdout_text, "third=0")) << r.stdout_text;
    EXPECT_TRUE(uuid_folders(r.file("tmp.third")).empty()) << r.file("tmp.third");
    EXPECT_TRUE(contains(
        support, "Removed the extraction folder /tmp/" + killed[0] + " that the run of process " + front + " left"))
        << support;
}

// Time namespaces whose boot clock is a day and two days ahead, where the kernel has them ("" where not).
std::string boot_clock_ahead(int days) {
    if (::access("/proc/self/ns/time", F_OK) != 0) return "";
    return "unshare --time --fork --boottime=" + std::to_string(days * 86400) + " ";
}

// Shell in front of a run without /proc (a file system of nothing mounted over it).
const std::string kWithoutProc =
    "unshare --mount sh -c 'mount -t tmpfs vk-no-proc /proc && "
    "exec \"$0\" \"$@\"' ";
// Shell in front of a run that made a time namespace for its children, its boot clock two days
// ahead, and stayed outside it ("" where the kernel has no time namespaces).
std::string outside_childrens_time_namespace() {
    if (::access("/proc/self/ns/time", F_OK) != 0) return "";
    // A sanitizer build's runtime then does not come first among the libraries loaded.
    return std::string("env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD=") +
           VK_TIME_OUTSIDE + " VK_TEST_CHILDREN_BOOT_AHEAD=172800 ";
}

const std::string kWallClockAlone =
    "The run's deadline is kept in the wall clock alone: the boot clock of the host cannot be told here";

// Where the killed run, the next run and the later runs stand (shell put in front of each).
struct KilledRunSides {
    const char* name;
    const char* scenario;
    std::string (*killed)();
    std::string (*next)();
    std::string (*later)();
    // Whether the killed run kept its deadline in the wall clock alone, and whether the later
    // runs can see who holds the lock.
    bool wall_clock_alone;
    bool later_sees_holders;
};

class KilledFrontEndsHelper : public ::testing::TestWithParam<KilledRunSides> {};

// A helper that the update plug-in leaves running (`cmd &` keeps the run's descriptors) holds the
// lock of a front end killed with SIGKILL: the next run is refused and names the helper, on the
// console and in the support log, until the moment by which the killed run would have ended its
// plug-in steps (their time-outs, and a margin); from then on a run goes on and logs who holds
// the old lock. That moment is the same wherever the boot clock is moved, and is kept also where
// the boot clock cannot be told (no /proc, or a run outside its children's time namespace): in
// the wall clock then.
TEST_P(KilledFrontEndsHelper, HoldsLaterRunsOffOnlyUntilThePluginStepsWouldHaveEnded) {
    const KilledRunSides& sides = GetParam();
    const std::string killed = sides.killed();
    if (std::string(sides.name) == "OutsideItsChildrensTimeNamespace" && killed.empty()) {
        GTEST_SKIP() << "the kernel has no time namespaces";
    }
    SilentPackage p;
    p.inventory_timeout = 5;
    p.update_timeout = 5;
    p.update_extra =
        std::string("sleep 300 </dev/null >/dev/null 2>&1 & echo $! > /opt/orvane/helper.pid\n") + kSleepingPlugin;
    Sandbox sandbox = silent_sandbox(sides.scenario);
    sandbox.post("kill $(cat /opt/orvane/helper.pid)");
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    // Runs until one is not refused (at most kept ones), counting the refused ones (by what they
    // say: a sanitizer build's exit status without /proc is its leak check's).
    const std::string script =
        "lock=/var/log/orvane/updatepackage/.lock; " + killed +
        "\"$0\" -q >/dev/null 2>&1 & first=$!; "
        "n=0; while [ ! -e /opt/orvane/plugin-sleeps ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
        "front=$(cat $lock); printf %s \"$front\" > " +
        w + "/front.pid; kill -KILL \"$front\"; wait $first; echo \"first=$?\"; " + sides.next() +
        "\"$0\" -q > " + w + "/second.out 2>&1; echo \"second=$?\"; cp /opt/orvane/helper.pid " + w +
        "/helper.pid; touch /opt/orvane/plugin-go; " + "n=0; while " + sides.later() + "\"$0\" --list > " + w +
        "/third.out 2>&1; grep -q 'An update package is already running' " + w +
        "/third.out && [ $n -lt 120 ]; do sleep 0.5; n=$((n+1)); done; " + "echo \"refused=$n\"";
    SandboxResult r = sandbox.run({"/bin/sh", "-c", script, file.string()});

    // Killed (unshare with a forked child, where it stands in front, tells it its own way).
    EXPECT_TRUE(contains(r.stdout_text, contains(killed, "--fork") ? "first=" : "first=137")) << r.stdout_text;
    EXPECT_FALSE(contains(r.stdout_text, "first=0")) << r.stdout_text;
    const std::string front = r.file("front.pid");
    const std::string helper = r.file("helper.pid");
    ASSERT_TRUE(std::regex_match(front, std::regex("[1-9][0-9]*"))) << "the lock file holds the process id alone";
    const std::string named = "process " + helper.substr(0, helper.find('\n')) + " (sleep 300)";

    // Before the deadline: refused, the helper named.
    EXPECT_TRUE(contains(r.stdout_text, "second=1")) << r.stdout_text;
    const std::string second = r.file("second.out");
    EXPECT_EQ(second.rfind(kAlreadyRunning + "\nThe running update's lock is held by process ", 0), 0u) << second;
    EXPECT_TRUE(contains(second, named)) << second;
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "QBX already running with PID: " + front)) << support;
    EXPECT_TRUE(contains(line_with(support, "The running update's lock is held by "), named)) << support;
    EXPECT_EQ(contains(support, kWallClockAlone), sides.wall_clock_alone) << support;

    // After it: the run goes on, and logs that the helper still holds the old lock.
    std::smatch refused;
    ASSERT_TRUE(std::regex_search(r.stdout_text, refused, std::regex("refused=([0-9]+)"))) << r.stdout_text;
    EXPECT_LT(std::stoi(refused[1]), 120) << "no run went on";
    EXPECT_FALSE(contains(r.file("third.out"), kAlreadyRunning)) << r.file("third.out");
    const std::string went_on =
        line_with(support, "The lock file /var/log/orvane/updatepackage/.lock of process " + front +
                               " is still held past the end of its run's plug-in steps");
    EXPECT_TRUE(contains(went_on, sides.later_sees_holders ? named : "by processes that cannot be seen from here"))
        << support;
    EXPECT_TRUE(contains(went_on, ": replaced, the update goes on")) << support;
}

std::string nothing_in_front() { return ""; }
std::string boot_clock_a_day_ahead() { return boot_clock_ahead(1); }
std::string boot_clock_two_days_ahead() { return boot_clock_ahead(2); }
std::string without_proc() { return kWithoutProc; }

INSTANTIATE_TEST_SUITE_P(
    Clocks, KilledFrontEndsHelper,
    ::testing::Values(
        // The killed run's boot clock is a day ahead, the next run's two days, the later runs' not at all.
        KilledRunSides{"BootClocksMovedApart", "killed_front_end_helper_deadline", boot_clock_a_day_ahead,
                       boot_clock_two_days_ahead, nothing_in_front, false, true},
        // The killed run and the later runs without /proc, the next run with it.
        KilledRunSides{"WithoutProc", "killed_front_end_helper_deadline_without_proc", without_proc,
                       nothing_in_front, without_proc, true, false},
        KilledRunSides{"OutsideItsChildrensTimeNamespace", "killed_front_end_helper_deadline_outside_time_namespace",
                       outside_childrens_time_namespace, nothing_in_front, nothing_in_front, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An interactive run waits at its question, on a terminal, past its deadline (made to have
// passed), while a program that its inventory plug-in left running holds its lock: a run from
// another network namespace (where the instance socket tells nothing) is refused and names the
// front end. Once the front end is killed, the deadline counts: the next run goes on.
TEST(LiveFrontEnd, IsNeverTakenOverWhateverItsDeadline) {
    SilentPackage p;
    p.inventory_extra = "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > /opt/orvane/helper.pid";
    Sandbox sandbox = silent_sandbox("live_front_end_past_its_deadline");
    sandbox.post("kill $(cat /opt/orvane/helper.pid)");
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    write_text(sandbox.work() / "pty.script",
               "expect Page notes with 'less', press 'q' to continue\nsend q\nexpect Continue? Y/N\n"
               "expect never shown\n");
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    const std::string script =
        "lock=/var/log/orvane/updatepackage/.lock; "
        "\"$1\" --script " + w + "/pty.script --transcript " + w + "/transcript -- \"$0\" > " + w +
        "/driver.out 2>&1 & driver=$!; "
        "n=0; while ! grep -q 'Continue? Y/N' " + w + "/transcript.raw 2>/dev/null && [ $n -lt 1200 ]; "
        "do sleep 0.05; n=$((n+1)); done; "
        "front=$(cat $lock); printf %s \"$front\" > " + w + "/front.pid; "
        // The deadlines of both lock files, moved to the first second after boot (in the boot
        // clock, which is judged first; the wall clock's stays ahead).
        "for d in /var/lib/orvane/updatepackage/.lock.deadline $lock.deadline; do "
        "read dev ino deadline clocks < $d && printf '%s %s 1 %s\\n' \"$dev\" \"$ino\" \"$clocks\" > $d; done; "
        "unshare --net \"$0\" --list > " + w + "/second.out 2>&1; echo \"second=$?\"; "
        "cp /opt/orvane/helper.pid " + w + "/helper.pid; kill -KILL \"$front\"; wait $driver; "
        "\"$0\" --list > " + w + "/third.out 2>&1; echo \"third=$?\"";
    SandboxResult r = sandbox.run({"/bin/sh", "-c", script, file.string(), VK_PTY_DRIVER});

    const std::string front = r.file("front.pid");
    ASSERT_TRUE(std::regex_match(front, std::regex("[1-9][0-9]*"))) << r.file("transcript");
    EXPECT_TRUE(contains(r.stdout_text, "second=1")) << r.stdout_text;
    const std::string second = r.file("second.out");
    EXPECT_EQ(second.rfind(kAlreadyRunning + "\nThe running update's front end is process " + front + " (", 0), 0u)
        << second;
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "QBX already running with PID: " + front)) << support;

    EXPECT_TRUE(contains(r.stdout_text, "third=0")) << r.stdout_text << r.file("third.out");
    const std::string helper = r.file("helper.pid");
    EXPECT_TRUE(contains(line_with(support, "The lock file /var/log/orvane/updatepackage/.lock of process " + front +
                                                " is still held past the end of its run's plug-in steps"),
                         "process " + helper.substr(0, helper.find('\n')) + " (sleep 300)"))
        << support;
}

// An update of a network adapter's package after which the framework runs the package's rollback
// program (the update's plug-in attempted none): the front end waits for that program too, so
// while it runs the run's deadline lies its 60,000 s (and the margin) ahead, not only the plug-in
// steps' time-outs.
TEST(RunDeadline, CoversTheFrameworkRollbackAfterTheUpdate) {
    SilentPackage p;
    p.extra_elements =
        "<LUCategory value=\"Network\"/><FMPWrappers><FMPWrapperInformation identifier=\"fw1\" name=\"Brask\">"
        "<Update supported=\"true\" rollback=\"true\"/></FMPWrapperInformation></FMPWrappers>";
    p.extra_files["updaterollback/UpdRollBack"] =
        "#!/bin/sh\nread d i deadline c < /var/log/orvane/updatepackage/.lock.deadline && "
        "echo $((deadline - $(cut -d. -f1 /proc/uptime))) > /opt/orvane/rollback.deadline\n";
    Sandbox sandbox = silent_sandbox("deadline_of_the_framework_rollback");
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run(
        {"/bin/sh", "-c", "\"$0\" -q; cp /opt/orvane/rollback.deadline \"$VK_SANDBOX_WORK\"/", file.string()});

    const std::string ahead = r.file("rollback.deadline");
    ASSERT_TRUE(std::regex_match(ahead, std::regex("[0-9]+\n"))) << r.stdout_text << r.log(kSupportLog);
    EXPECT_GE(std::stoul(ahead), 60000u);
    EXPECT_LE(std::stoul(ahead), 60010u);
}

// Runs started at the same moment, in one namespace or each in namespaces of its own. The update
// plug-in records its start and end in /opt/record, which every run sees, and waits until all
// runs but one have ended (or a second update has started), so two updates at once would overlap.
struct Starts {
    const char* name;
    const char* scenario;
    int runs;
    // Shell that runs the package ("$0") once, quietly.
    const char* run;
    // All runs share the lock file and the instance socket: exactly one updates. Across mount
    // namespaces two runs that start at the same moment may both refuse.
    bool exactly_one;
};

// One update interval of the record: the plug-in's process id, and whether it ended.
struct Update {
    std::string pid;
    bool ended = false;
};

// Reads the record's "start PID" and "end PID" lines in the order they were written; fails the
// test where an update starts while another has not ended.
std::vector<Update> updates_never_overlapping(const std::string& record) {
    std::vector<Update> updates;
    std::istringstream in(record);
    for (std::string what, pid; in >> what >> pid;) {
        if (what == "start") {
            EXPECT_TRUE(updates.empty() || updates.back().ended)
                << "update " << pid << " started while " << updates.back().pid << " ran:\n"
                << record;
            updates.push_back({pid, false});
            continue;
        }
        const auto open = std::find_if(updates.begin(), updates.end(),
                                       [&](const Update& u) { return u.pid == pid && !u.ended; });
        EXPECT_EQ(what, "end") << record;
        if (open == updates.end()) {
            ADD_FAILURE() << "update " << pid << " ended without a start:\n" << record;
            continue;
        }
        open->ended = true;
    }
    for (const Update& u : updates) EXPECT_TRUE(u.ended) << "update " << u.pid << " never ended:\n" << record;
    return updates;
}

class RunsStartedAtOnce : public ::testing::TestWithParam<Starts> {};

TEST_P(RunsStartedAtOnce, NeverUpdateTwiceAtOnce) {
    const Starts& starts = GetParam();
    if (std::string(starts.run).find("/tmp") != std::string::npos && !kept_tree_names_below_tmp().empty()) {
        GTEST_SKIP() << "the package lies below /tmp, which each run mounts anew";
    }
    SilentPackage p;
    p.update_extra =
        "echo \"start $$\" >> /opt/record/updates\n"
        "while [ ! -e /opt/record/go ]; do sleep 0.05; done\n"
        "echo \"end $$\" >> /opt/record/updates";
    Sandbox sandbox = silent_sandbox(starts.scenario);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    const std::string runs = std::to_string(starts.runs);
    const std::string script =
        "mkdir -p /var/log/orvane /opt/record; : > /opt/record/updates; "
        "i=0; while [ $i -lt " + runs + " ]; do (" + starts.run + " > " + w + "/out.$i 2>&1; echo $? > " + w +
        "/rc.$i) & i=$((i+1)); done; "
        "n=0; while [ $(ls " + w + " | grep -c '^rc[.]') -lt " + std::to_string(starts.runs - 1) +
        " ] && [ $(grep -c start /opt/record/updates) -lt 2 ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
        "touch /opt/record/go; wait; cp /opt/record/updates " + w + "/updates";
    SandboxResult r = sandbox.run({"/bin/sh", "-c", script, file.string()});

    const std::vector<Update> updates = updates_never_overlapping(r.file("updates"));
    if (starts.exactly_one) {
        EXPECT_EQ(updates.size(), 1u) << r.file("updates");
    }
    std::size_t updated = 0;
    for (int i = 0; i < starts.runs; ++i) {
        const std::string rc = r.file("rc." + std::to_string(i));
        const std::string out = r.file("out." + std::to_string(i));
        if (rc == "0\n") {
            ++updated;
        } else {
            EXPECT_EQ(rc, "1\n") << out;
            EXPECT_EQ(out.rfind(kAlreadyRunning + "\n", 0), 0u) << out;
        }
    }
    EXPECT_EQ(updated, updates.size()) << r.stdout_text;
}

// /var/log written by a group (root:syslog 0775 on some distributions), and a member of that
// group, not root, who renames /var/log/orvane away while an update's plug-in sleeps: the next
// run makes a new /var/log/orvane and is still refused, since the lock that decides is reached
// only through folders in which no one but root renames anything; from another network
// namespace while the front end lives, and from this one once the front end is killed and only
// its plug-in lives. Once the plug-in has ended, the next run updates. The plug-in records its
// start and end, and ends at once should a second update start beside it.
struct Renaming {
    const char* name;
    const char* scenario;
    bool front_end_killed;
    // Shell put in front of the second run.
    const char* second_side;
    // What the refusal names after the "already running" line.
    const char* named;
};

class LogFolderRenamedByAGroupMember : public ::testing::TestWithParam<Renaming> {};

TEST_P(LogFolderRenamedByAGroupMember, NoSecondUpdateStartsWhileTheFirstOneLives) {
    const Renaming& renaming = GetParam();
    SilentPackage p;
    p.update_extra =
        "echo \"start $$\" >> /opt/orvane/updates\n"
        "touch /opt/orvane/plugin-sleeps\n"
        "while [ ! -e /opt/orvane/plugin-go ] && [ $(grep -c start /opt/orvane/updates) -lt 2 ]; do sleep 0.05; done\n"
        "echo \"end $$\" >> /opt/orvane/updates";
    p.update_timeout = 20;
    Sandbox sandbox = silent_sandbox(renaming.scenario);
    sandbox.pre("chgrp 65534 /var/log && chmod 0775 /var/log && : > /opt/orvane/updates");
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    const std::string kill_front = renaming.front_end_killed ? "kill -KILL \"$front\"; wait $first; echo \"first=$?\"; " : "";
    const std::string wait_first = renaming.front_end_killed ? "" : "wait $first; echo \"first=$?\"; ";
    const std::string script =
        "\"$0\" -q > " + w + "/first.out 2>&1 & first=$!; "
        "n=0; while [ ! -e /opt/orvane/plugin-sleeps ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
        "front=$(cat /var/log/orvane/updatepackage/.lock); printf %s \"$front\" > " + w + "/front.pid; "
        "setpriv --reuid=4242 --regid=65534 --clear-groups mv /var/log/orvane /var/log/orvane.old; "
        "echo \"renamed=$?\"; " + kill_front + renaming.second_side + " \"$0\" -q > " + w +
        "/second.out 2>&1; echo \"second=$?\"; "
        "cp /var/log/orvane/" + kSupportLog + " " + w + "/second.log; "
        "ls -A /var/log/orvane/updatepackage > " + w + "/second.list; "
        "touch /opt/orvane/plugin-go; " + wait_first +
        "lock=/var/lib/orvane/updatepackage/.lock; "
        "n=0; while [ -e $lock ] && ! flock -n $lock true && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
        "\"$0\" -q > " + w + "/third.out 2>&1; echo \"third=$?\"; cp /opt/orvane/updates " + w + "/updates";
    SandboxResult r = sandbox.run({"/bin/sh", "-c", script, file.string()});

    EXPECT_TRUE(contains(r.stdout_text, "renamed=0")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, renaming.front_end_killed ? "first=137" : "first=0"))
        << r.stdout_text << r.file("first.out");
    const std::string front = r.file("front.pid");
    ASSERT_TRUE(std::regex_match(front, std::regex("[1-9][0-9]*"))) << r.stdout_text;

    // Refused in the new /var/log/orvane, by the lock that decides: none was taken beside the logs.
    EXPECT_TRUE(contains(r.stdout_text, "second=1")) << r.stdout_text;
    const std::string second = r.file("second.out");
    EXPECT_EQ(second.rfind(kAlreadyRunning + "\n" + renaming.named, 0), 0u) << second;
    EXPECT_TRUE(contains(r.file("second.log"), "QBX already running with PID: " + front)) << r.file("second.log");
    EXPECT_EQ(r.file("second.list"), "log\n");

    EXPECT_TRUE(contains(r.stdout_text, "third=0")) << r.stdout_text << r.file("third.out");
    EXPECT_EQ(updates_never_overlapping(r.file("updates")).size(), 2u) << r.file("updates");
}

INSTANTIATE_TEST_SUITE_P(
    Sides, LogFolderRenamedByAGroupMember,
    ::testing::Values(Renaming{"FrontEndLivesSecondRunOnAnotherNetwork", "log_folder_renamed_front_end_lives", false,
                               "unshare --net", "The running update's front end is process "},
                      Renaming{"FrontEndKilledSecondRunHere", "log_folder_renamed_front_end_killed", true, "",
                               "The running update's lock is held by process "}),
    [](const auto& info) { return std::string(info.param.name); });

// A run in a mount namespace of its own with its own /var/lib/orvane, /var/log/orvane, /tmp and
// /opt/orvane (and the BMC script copied there), as in a container on the host's network.
constexpr char kOwnMounts[] =
    "mkdir -p /var/lib/orvane && unshare --mount --propagation private sh -c 'mount -t tmpfs run /var/lib/orvane && "
    "mount -t tmpfs run /var/log/orvane && "
    "mount -t tmpfs run /tmp && mount -t tmpfs run /opt/orvane && mkdir /opt/orvane/fake-bmc && "
    "cp \"$VK_SANDBOX_WORK\"/fake-bmc/* /opt/orvane/fake-bmc/ && exec \"$0\" -q' \"$0\"";
// A run in a network namespace of its own: the lock file shared, the instance socket telling nothing.
constexpr char kOwnNetwork[] = "unshare --net \"$0\" -q";
constexpr char kHere[] = "\"$0\" -q";

INSTANTIATE_TEST_SUITE_P(
    Namespaces, RunsStartedAtOnce,
    ::testing::Values(Starts{"Twenty", "runs_started_at_once_20", 20, kHere, true},
                      Starts{"Fifty", "runs_started_at_once_50", 50, kHere, true},
                      Starts{"EightEachWithItsOwnMountsOnOneNetwork", "runs_started_at_once_own_mounts", 8,
                             kOwnMounts, false},
                      Starts{"EightEachOnItsOwnNetworkSharingTheLockFile", "runs_started_at_once_own_networks", 8,
                             kOwnNetwork, false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sides, FrontEndKilledWhilePluginSleeps,
                         ::testing::Values(Side{"killed_front_end_same_namespace", ""},
                                           // Another pid and network namespace, and its own /proc, with the same
                                           // /tmp and /var/log/orvane.
                                           Side{"killed_front_end_other_namespace",
                                                "unshare --pid --fork --net --mount --mount-proc"}),
                         [](const auto& info) {
                             return std::string(info.param.prefix[0] == '\0' ? "SameNamespace"
                                                                             : "OtherPidAndNetworkNamespace");
                         });

}  // namespace
}  // namespace vk::test
