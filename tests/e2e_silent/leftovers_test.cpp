// What a run leaves behind, end to end with the real package: a package with many logs, a run
// killed after SIGTERM (what systemd does) and the next run, and an exception that escapes the
// flows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";
const std::string kSupportFolder = "/var/log/orvane/updatepackage/log/support";
const std::string kLinkScript = "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0\n";

constexpr int kPackageLogs = 300;
constexpr off_t kPackageLogBytes = 1 << 20;
// What a run may add to the support log beyond the copies' 4 MiB.
constexpr std::size_t kSupportLogBound = 6u << 20;
// The end of a run with the copies bounded: far below the 12 s of copying every log.
constexpr double kEndSecondsBound = 5.0;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Seconds since midnight of the first log line (its "[%Y-%m-%dT%H:%M:%S%.3f]" stamp) that holds
// `text`, or -1.
double stamp_of(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    const std::size_t open = log.rfind("\n[", at);
    if (open == std::string::npos) return -1;
    static const std::regex stamp(R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2}T([0-9]{2}):([0-9]{2}):([0-9]{2}\.[0-9]{3})\])");
    std::smatch m;
    const std::string head = log.substr(open + 1, 32);
    if (!std::regex_search(head, m, stamp)) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
}

// 300 logs of 1 MiB in the package: each a line, then a hole (nothing on disk, little in the
// package).
void write_package_logs(const fs::path& payload) {
    for (int i = 0; i < kPackageLogs; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "pkg-%03d.log", i);
        write_text(payload / name, "package log " + std::to_string(i) + "\n");
        ASSERT_EQ(::truncate((payload / name).c_str(), kPackageLogBytes), 0);
    }
}

// A run whose update plug-in fails, of a package whose payload `write_logs` adds logs to.
SandboxResult run_failed_update(const std::string& name, const std::function<void(const fs::path&)>& write_logs) {
    SilentPackage p;
    p.update_result = false;
    p.update_exit = 1;
    p.write_more = write_logs;
    Sandbox sandbox = silent_sandbox(name);
    const fs::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});
    std::error_code ec;
    fs::remove_all(sandbox.work() / "payload-src", ec);
    return r;
}

TEST(Leftovers, FailedRunWithManyLogsCopiesAFewMegabytesNewestFirstAndEndsFast) {
    SandboxResult r = run_failed_update("many_package_logs", write_package_logs);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    EXPECT_LT(support.size(), kSupportLogBound);
    // The execution plug-in's log is the newest: copied whole, before any of the package's.
    EXPECT_TRUE(contains(support, "upd plug-in log"));
    const std::size_t newest = support.find("/upd.log Starts here");
    EXPECT_NE(newest, std::string::npos);
    static const std::regex package_copy(R"(/pkg-[0-9]{3}\.log Starts here)");
    const auto first = std::sregex_iterator(support.begin(), support.end(), package_copy);
    ASSERT_NE(first, std::sregex_iterator());
    EXPECT_LT(newest, static_cast<std::size_t>(first->position()));
    const auto copied = static_cast<std::size_t>(std::distance(first, std::sregex_iterator()));
    // The holes are NUL bytes, each written to the log as "\x00": a log of 1 MiB takes 4 MiB of
    // the run's budget of 4 MiB once escaped, so the newest one alone fits.
    EXPECT_EQ(copied, 1u);
    static const std::regex left_out(
        R"(([0-9]+) of the package's logs \(([0-9]+) bytes\) were not copied: a run copies at most 4194304 bytes of them, the newest first\. Not copied: pkg-)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(support, m, left_out)) << support.substr(support.size() - 3000);
    EXPECT_EQ(std::stoul(m[1]) + copied, static_cast<std::size_t>(kPackageLogs));
    EXPECT_EQ(std::stoull(m[2]), std::stoull(m[1]) * kPackageLogBytes);
    // The end: from the XARN record to the lock's release.
    const double begin = stamp_of(support, "Log XARN message");
    const double end = stamp_of(support, "release_resource completed");
    ASSERT_GE(begin, 0);
    ASSERT_GE(end, begin);
    EXPECT_LT(end - begin, kEndSecondsBound);
    EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"});
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
}

// Logs whose bytes are not UTF-8: each byte is copied as a 3-byte replacement character.
constexpr int kNonUtf8Logs = 8;
constexpr std::size_t kNonUtf8LogBytes = 1u << 20;
// The cap of the copies, and what the run writes of its own besides them (its lines in the
// package, support and XARN logs, and the lines around the copies).
constexpr std::uintmax_t kCopiesCapBytes = 4u << 20;
constexpr std::uintmax_t kOwnLinesBound = 512u << 10;

void write_non_utf8_logs(const fs::path& payload) {
    for (int i = 0; i < kNonUtf8Logs; ++i) {
        write_text(payload / ("latin-" + std::to_string(i) + ".log"), std::string(kNonUtf8LogBytes, '\xE9'));
    }
}

// Bytes of the regular files below a folder.
std::uintmax_t bytes_below(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    }
    return total;
}

TEST(Leftovers, FailedRunWithLogsNotInUtf8GrowsTheLogFolderByAtMostTheCap) {
    SandboxResult r = run_failed_update("non_utf8_package_logs", write_non_utf8_logs);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    // Copied as text: replacement characters, never the bytes themselves.
    EXPECT_NE(support.find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(support.find("\xE9\xE9"), std::string::npos);
    EXPECT_TRUE(contains(support, "latin-")) << support.substr(0, 3000);
    EXPECT_TRUE(contains(support, "of the package's logs"));
    // /var/log/orvane of the sandbox started empty: all it holds is what the run wrote.
    const std::uintmax_t grown = bytes_below(r.work / "logs");
    EXPECT_LE(grown, kCopiesCapBytes + kOwnLinesBound);
    EXPECT_GT(grown, kCopiesCapBytes - kOwnLinesBound);
    EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"});
}

// The names of the entries of a listing written by "ls -A" into the results folder.
std::vector<std::string> listed(const SandboxResult& r, const std::string& name) {
    std::vector<std::string> names;
    std::istringstream in(r.file(name));
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Folders below /tmp and /opt/orvane that the next run must keep, and those it must remove. Each
// differs from a killed run's folder in one thing only. A dead process id is searched for.
const char kPlantedFolders[] =
    "umask 022; dead=424242; while [ -e /proc/$dead ]; do dead=$((dead + 1)); done; "
    "marker() { printf 'Extraction folder of an update package run, process %s\\n' \"$2\" > "
    "\"$1/.vk_extraction_folder\"; }; "
    "plant() { mkdir -p \"$1\" && chmod 1700 \"$1\" && echo kept > \"$1/file.log\"; }; "
    // no marker
    "plant /tmp/11111111-1111-4111-8111-111111111111; "
    // a marker, but the folder is not root's
    "plant /tmp/22222222-2222-4222-8222-222222222222; marker /tmp/22222222-2222-4222-8222-222222222222 $dead; "
    "chown 1000:1000 /tmp/22222222-2222-4222-8222-222222222222; "
    // a link to a marked folder
    "plant /opt/target; marker /opt/target $dead; ln -s /opt/target /tmp/33333333-3333-4333-8333-333333333333; "
    // the marker of a live run: a process of it shares the locked marker
    "plant /tmp/44444444-4444-4444-8444-444444444444; marker /tmp/44444444-4444-4444-8444-444444444444 1; "
    "(exec 9</tmp/44444444-4444-4444-8444-444444444444/.vk_extraction_folder; flock 9; touch /opt/marker-held; "
    "exec sleep 120) </dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; "
    "while [ ! -e /opt/marker-held ]; do sleep 0.02; done; "
    // a marker that names a live process, but no process of its run is left: removed
    "plant /tmp/77777777-7777-4777-a777-777777777777; marker /tmp/77777777-7777-4777-a777-777777777777 1; "
    // not the UUID's variant
    "plant /tmp/88888888-8888-4888-c888-888888888888; marker /tmp/88888888-8888-4888-c888-888888888888 $dead; "
    // not a folder name of the package's
    "plant /tmp/leftover-of-a-dead-run; marker /tmp/leftover-of-a-dead-run $dead; "
    // a marker with a second name
    "plant /tmp/55555555-5555-4555-8555-555555555555; marker /tmp/55555555-5555-4555-8555-555555555555 $dead; "
    "ln /tmp/55555555-5555-4555-8555-555555555555/.vk_extraction_folder /tmp/55555555-5555-4555-8555-555555555555/x; "
    // what a dead run left below /opt/orvane: removed
    "plant /opt/orvane/66666666-6666-4666-8666-666666666666; marker /opt/orvane/66666666-6666-4666-8666-666666666666 "
    "$dead; echo $dead > /opt/dead-pid";

const std::vector<std::string> kKeptInTmp = {"11111111-1111-4111-8111-111111111111",
                                             "22222222-2222-4222-8222-222222222222",
                                             "33333333-3333-4333-8333-333333333333",
                                             "44444444-4444-4444-8444-444444444444",
                                             "55555555-5555-4555-8555-555555555555",
                                             "88888888-8888-4888-c888-888888888888",
                                             "leftover-of-a-dead-run"};

TEST(Leftovers, RunKilledTwoSecondsAfterTermLeavesWhatTheNextRunRemoves) {
    SilentPackage p;
    p.extra_files["config.xml"] = usb_nic_config_xml();
    // SIGTERM while the execution plug-in runs; then the link's switch-off hangs at the BMC, and
    // SIGKILL comes 2 s after the signal, while it still hangs.
    p.update_extra = kill_front_end("-TERM") + "\nsleep 60";
    Sandbox sandbox = silent_sandbox("killed_after_term", kLinkScript + "hang=usbnic_disable\n");
    sandbox.pre(kPlantedFolders).post("kill $(cat \"$VK_SANDBOX_WORK/holder.pid\")");
    // A caller's umask of 000 leaves the lock that the killed run keeps readable by root alone: the
    // process id in it decides what the next run removes.
    sandbox.umask("000");
    // The watcher sends SIGKILL once the switch-off hangs and 2 s have passed.
    sandbox.pre(
        "setsid sh -c 'while ! grep -q \"usbnic_disable hangs\" /opt/orvane/fake-bmc/calls 2>/dev/null; do "
        "sleep 0.05; done; sleep 2; kill -KILL $(cat /var/log/orvane/updatepackage/.lock)' >/dev/null 2>&1 &");
    const fs::path file = build_silent_package(sandbox.work(), p);
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    const std::string listing = "ls -A /tmp > " + w + "/tmp.$1; ls -A /opt/orvane > " + w + "/opt.$1; ls -A " +
                                kSupportFolder + " > " + w + "/support.$1; cat /var/log/orvane/updatepackage/.lock > " +
                                w + "/lock.$1 2>/dev/null; stat -c %a /var/log/orvane/updatepackage/.lock > " + w +
                                "/lockmode.$1 2>/dev/null; cat /opt/target/file.log > " + w + "/target.$1";
    SandboxResult r = sandbox.run({"/bin/sh", "-c",
                                   "list() { " + listing +
                                       "; }; \"$0\" -q; echo \"first=$?\"; list killed; "
                                       "sed -i /^hang=/d /opt/orvane/fake-bmc/script; \"$0\" --list >/dev/null; "
                                       "echo \"second=$?\"; list after",
                                   file.string()});

    EXPECT_TRUE(contains(r.stdout_text, "first=137")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "second=0")) << r.stdout_text;
    // The kill left the extraction folder, the debug log and the lock.
    std::vector<std::string> killed_folders;
    for (const std::string& name : listed(r, "tmp.killed")) {
        if (std::regex_match(name, kUuid) &&
            std::find(kKeptInTmp.begin(), kKeptInTmp.end(), name) == kKeptInTmp.end()) {
            killed_folders.push_back(name);
        }
    }
    ASSERT_EQ(killed_folders.size(), 1u) << r.file("tmp.killed");
    const std::string killed_pid = r.file("lock.killed");
    ASSERT_FALSE(killed_pid.empty());
    EXPECT_EQ(r.file("lockmode.killed"), "600\n");
    // The killed run's debug log: the one name of the debug logs' form (the package's name, a
    // random part) that the folder holds.
    static const std::regex kDebugLogName(std::string(kPackageName) + "_[0-9a-f]{16}_debug_log\\.txt");
    std::vector<std::string> debug_logs;
    for (const std::string& name : listed(r, "support.killed")) {
        if (std::regex_match(name, kDebugLogName)) debug_logs.push_back(name);
    }
    ASSERT_EQ(debug_logs.size(), 1u) << r.file("support.killed");
    const std::string debug_log = debug_logs[0];

    // The next run removed them, and nothing it had to keep.
    std::vector<std::string> tmp_after = listed(r, "tmp.after");
    for (const std::string& tree : kept_tree_names_below_tmp()) {
        tmp_after.erase(std::remove(tmp_after.begin(), tmp_after.end(), tree), tmp_after.end());
    }
    std::vector<std::string> expected = kKeptInTmp;
    expected.push_back("vk-cwd");
    std::sort(tmp_after.begin(), tmp_after.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tmp_after, expected);
    EXPECT_EQ(listed(r, "opt.after"), std::vector<std::string>{"fake-bmc"});
    EXPECT_EQ(r.file("target.after"), "kept\n");
    const std::vector<std::string> support_after = listed(r, "support.after");
    EXPECT_EQ(std::find(support_after.begin(), support_after.end(), debug_log), support_after.end())
        << r.file("support.after");
    EXPECT_EQ(r.file("lock.after"), "");
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "Removed the extraction folder /tmp/" + killed_folders[0] +
                                      " that the run of process " + killed_pid + " left"))
        << support;
    EXPECT_TRUE(std::regex_search(support, std::regex("Removed the debug log " + kSupportFolder + "/" + debug_log +
                                                      " \\([0-9]+ bytes\\) that an ended run left")))
        << support;
    EXPECT_TRUE(contains(support,
                         "44444444-4444-4444-8444-444444444444 belongs to the run of process 1, which is "
                         "alive: kept"));
    EXPECT_TRUE(contains(support,
                         "Removed the extraction folder /tmp/77777777-7777-4777-a777-777777777777 that the "
                         "run of process 1 left"));
}

TEST(Leftovers, ExceptionThatEscapesTheFlowEndsTheRunThroughItsEnd) {
    SilentPackage p;
    p.extra_files["config.xml"] = usb_nic_config_xml();
    // Thrown during the inventory, after the run switched the USB network link on.
    Sandbox sandbox = silent_sandbox("escaped_exception", kLinkScript + "throw=generate_smbios_inventory\n");
    const fs::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});

    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    const std::string calls = r.file("bmc.calls");
    const std::size_t thrown = calls.find("generate_smbios_inventory throws std::bad_alloc");
    ASSERT_NE(thrown, std::string::npos) << calls;
    const std::size_t enabled = calls.find("usbnic_enable rc=0");
    ASSERT_NE(enabled, std::string::npos) << calls;
    EXPECT_LT(enabled, thrown);
    // The flow's own restore was skipped: the end of the run switched the link off.
    EXPECT_FALSE(contains(calls, "usbnic_disable")) << calls;
    EXPECT_NE(calls.find("usbnic_switch_off_if_switched_on rc=0", thrown), std::string::npos) << calls;
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "Update Package stopped by an unexpected error: std::bad_alloc")) << support;
    EXPECT_TRUE(contains(support, "Exit Code = 1 (Failure)"));
    EXPECT_TRUE(contains(r.log(kPackageLog), "Update Package finished.  Exit code = 1\n"));
    EXPECT_TRUE(contains(r.log("updatepackage/log/support/XARN_messages.json"), "\"Critical\""));
    EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"});
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(r.work / "logs/updatepackage/log/support", ec)) {
        EXPECT_EQ(entry.path().filename().string().find("_debug_log.txt"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace vk::test
