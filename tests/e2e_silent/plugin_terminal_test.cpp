// Plug-ins, the terminal and signals end to end: the real front end runs silently as the
// foreground job of a shell on a pseudo-terminal (tests/pty), or is ended by a signal while a
// plug-in runs. Plug-ins record their process ids in /opt/pids; after the run every recorded
// process that still runs is listed in "alive" (and killed).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";

const char kSurvivors[] =
    "sleep 0.5; alive=; for p in $(cat /opt/pids 2>/dev/null); do "
    "st=$(sed -n 's/^.*) \\(.\\).*/\\1/p' /proc/$p/stat 2>/dev/null || true); "
    "if [ -n \"$st\" ] && [ \"$st\" != Z ]; then alive=\"$alive $p\"; kill -9 $p 2>/dev/null || true; fi; done; "
    "echo \"alive:$alive\" > \"$VK_SANDBOX_WORK/alive\"; cp /opt/*.answer \"$VK_SANDBOX_WORK/\" 2>/dev/null || true";

// Shell lines of a plug-in that records itself and a background child that ignores Ctrl-C
// (as every background command of a script does).
const std::string kRecordGroup = "echo $$ >> /opt/pids\nsleep 60 &\necho $! >> /opt/pids\n";

std::string alive(const SandboxResult& r) { return r.file("alive"); }

SandboxResult run_on_terminal(const std::string& name, const SilentPackage& package,
                              const std::vector<std::string>& driver_args) {
    Sandbox sandbox = silent_sandbox(name);
    sandbox.post(kSurvivors);
    const std::filesystem::path file = build_silent_package(sandbox.work(), package);
    std::vector<std::string> command = {VK_PTY_DRIVER};
    command.insert(command.end(), driver_args.begin(), driver_args.end());
    command.insert(command.end(), {"--", file.string(), "-q"});
    return sandbox.run(command);
}

TEST(PluginTerminal, PluginsReadTheTerminalAndSetItsModes) {
    SilentPackage p;
    p.inventory_timeout = 10;
    p.inventory_extra =
        "printf 'INV-ASKS\\n' > /dev/tty\nstty -echo\nread answer\nstty echo\n"
        "echo \"$answer\" > /opt/inv.answer";
    p.update_timeout = 10;
    p.update_extra = "printf 'UPD-ASKS\\n' > /dev/tty\nread answer\necho \"$answer\" > /opt/upd.answer";
    SandboxResult r =
        run_on_terminal("terminal_plugins_read_and_set_modes", p,
                        {"--expect", "INV-ASKS", "--send", "alpha\\r", "--expect", "UPD-ASKS", "--send", "beta\\r"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.file("inv.answer"), "alpha\n");
    EXPECT_EQ(r.file("upd.answer"), "beta\n");
    EXPECT_NE(r.stdout_text.find("Execution completed successfully."), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 0; foreground at its end: job; modes: same"),
              std::string::npos)
        << r.stdout_text;
}

TEST(PluginTerminal, CtrlCEndsTheSilentRunAndEveryPluginProcess) {
    SilentPackage p;
    // The line comes once the long sleep runs: a Ctrl-C typed while the shell still starts it
    // would wait for the sleep's end, and the survivors check would then find nothing to see.
    p.update_extra = kRecordGroup + "(sleep 0.3; printf 'UPD-RUNS\\n' > /dev/tty) &\nsleep 60";
    SandboxResult r = run_on_terminal("terminal_ctrl_c_silent", p, {"--expect", "UPD-RUNS", "--send", "\\x03"});
    EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: signal 2; foreground at its end: job"), std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(alive(r), "alive:\n");
    // The run ended through its end before the signal ended the front end.
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = 1\n"), std::string::npos);
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
}

TEST(PluginTerminal, TimeoutKillsTheGroupAndGivesTheTerminalBackUnchanged) {
    SilentPackage p;
    p.update_timeout = 3;
    p.update_extra = kRecordGroup + "stty raw -echo\nsleep 60";
    SandboxResult r = run_on_terminal("terminal_update_timeout", p, {});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("Update execution failed"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 1; foreground at its end: job; modes: same"),
              std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(alive(r), "alive:\n");
}

// A signal at a point of a silent run: the run ends through its end, then by the same signal.
struct SignalRow {
    const char* name;
    int signal;
    std::string inventory_extra;  // shell of the inventory plug-in
    std::string update_extra;     // shell of the execution plug-in
    std::string watcher;          // shell run while the package runs, that sends the signal
    bool usb_nic = false;         // the package holds the USB network link session
    bool held_entry = false;      // the extraction is held while it writes kHeldEntry
    std::string support_line;     // proves the point the signal reached
};

void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

// The one large entry of the payload: the extraction is held halfway through writing it until
// the signal comes (the other files are a few KB).
const char kHeldEntry[] = "filler.bin";
constexpr std::size_t kHeldEntryBytes = 1u << 20;

// Sends SIGTERM once the extraction waits halfway through the large entry.
std::string term_once_extracting() { return hold_reached_shell() + "; " + kill_front_end("-TERM"); }

std::vector<SignalRow> signal_rows() {
    const std::string plugin_waits = "\nsleep 60";
    return {
        {"plugin_term", SIGTERM, "", kRecordGroup + kill_front_end("-TERM") + plugin_waits, "", false, false,
         "The program was stopped: the run is ending by signal 15"},
        {"plugin_hup", SIGHUP, "", kRecordGroup + kill_front_end("-HUP") + plugin_waits, "", false, false,
         "The program was stopped: the run is ending by signal 1"},
        {"plugin_int", SIGINT, "", kRecordGroup + kill_front_end("-INT") + plugin_waits, "", false, false,
         "The program was stopped: the run is ending by signal 2"},
        {"inventory_term_with_link", SIGTERM, kRecordGroup + kill_front_end("-TERM") + plugin_waits, "", "", true,
         false, "The program was stopped: the run is ending by signal 15"},
        {"extraction_term", SIGTERM, "", "", term_once_extracting(), false, true,
         "Failed filler.bin: Extraction stopped by signal 15"},
    };
}

class SignalEndsTheRun : public ::testing::TestWithParam<SignalRow> {};

TEST_P(SignalEndsTheRun, ThroughItsEndThenByTheSameSignal) {
    const SignalRow& row = GetParam();
    SilentPackage p;
    p.inventory_extra = row.inventory_extra;
    p.update_extra = row.update_extra;
    if (row.usb_nic) p.extra_files["config.xml"] = usb_nic_config_xml();
    if (row.held_entry) p.extra_files[kHeldEntry] = std::string(kHeldEntryBytes, 'F');
    Sandbox sandbox = silent_sandbox(std::string("signal_") + row.name,
                                     row.usb_nic ? "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0\n" : "");
    sandbox.post(kSurvivors).report_wait_status();
    if (row.held_entry) sandbox.hold_write_past(kHeldEntryBytes / 2);
    if (!row.watcher.empty()) sandbox.meanwhile(row.watcher);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});
    expect_ended_through_its_end(r, row.signal, kPackageName, wait_status_line(row.signal));
    // The program that reports the wait status ends cleanly itself (no sanitizer runtime in it).
    EXPECT_EQ(r.exit_code, 0) << r.file("stderr");
    EXPECT_EQ(alive(r), "alive:\n");
    const std::string support = r.log("updatepackage/log/support/" + kPackageName + ".log");
    EXPECT_NE(support.find(row.support_line), std::string::npos) << support;
    if (row.usb_nic) {
        // The link this run switched on is switched off again.
        const std::string calls = r.file("bmc.calls");
        const std::size_t enabled = calls.find("usbnic_enable rc=0");
        EXPECT_NE(enabled, std::string::npos) << calls;
        EXPECT_NE(calls.find("usbnic_disable rc=0", enabled), std::string::npos) << calls;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, SignalEndsTheRun, ::testing::ValuesIn(signal_rows()),
                         [](const ::testing::TestParamInfo<SignalRow>& info) { return info.param.name; });

// The name that kill -s takes.
std::string signal_name(int signal) {
    switch (signal) {
        case SIGHUP: return "HUP";
        case SIGINT: return "INT";
        case SIGTERM: return "TERM";
        default: return std::to_string(signal);
    }
}

// A run started so that it outlives its caller: under nohup (SIGHUP ignored) or as a background
// command of a script (SIGINT ignored). The update plug-in sends the signal to the front end and
// to its own process group, as a hang-up or a Ctrl-C at the terminal would: an ignored signal
// stays ignored by both and the run finishes with the plug-in's result; TERM still ends it.
struct CallerRow {
    const char* name;
    const char* launch;  // shell that starts the package "$0" with -q in the background and waits
    int signal;
    bool to_plugin_group;  // the plug-in's own group gets the signal too
    bool ends_the_run;
};

void PrintTo(const CallerRow& row, std::ostream* out) { *out << row.name; }

class CallerIgnoredSignal : public ::testing::TestWithParam<CallerRow> {};

TEST_P(CallerIgnoredSignal, StaysIgnoredByTheFrontEndAndItsPlugins) {
    const CallerRow& row = GetParam();
    const std::string name = signal_name(row.signal);
    SilentPackage p;
    p.update_extra = "echo $$ >> /opt/pids\n" + kill_front_end("-s " + name) + "\n" +
                     (row.to_plugin_group ? "kill -s " + name + " -- -$$\necho survived > /opt/upd.answer\n" : "") +
                     (row.ends_the_run ? "sleep 60" : "");
    Sandbox sandbox = silent_sandbox(std::string("caller_ignored_") + row.name);
    sandbox.post(kSurvivors);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({"/bin/sh", "-c", row.launch, file.string()});
    EXPECT_EQ(alive(r), "alive:\n");
    const std::string support = r.log("updatepackage/log/support/" + kPackageName + ".log");
    if (row.ends_the_run) {
        expect_ended_through_its_end(r, row.signal, kPackageName);
        return;
    }
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << support;
    EXPECT_EQ(r.file("upd.answer"), "survived\n");
    EXPECT_NE(r.stdout_text.find("Execution completed successfully."), std::string::npos) << r.stdout_text;
    EXPECT_EQ(support.find("stopped by signal"), std::string::npos) << support;
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = 0\n"), std::string::npos)
        << r.log(kPackageLog);
}

constexpr char kNohupInBackground[] = "nohup \"$0\" -q & wait $!";
constexpr char kScriptBackground[] = "\"$0\" -q & wait $!";

INSTANTIATE_TEST_SUITE_P(Launches, CallerIgnoredSignal,
                         ::testing::Values(CallerRow{"nohup_hang_up", kNohupInBackground, SIGHUP, true, false},
                                           CallerRow{"script_background_ctrl_c", kScriptBackground, SIGINT, true,
                                                     false},
                                           CallerRow{"nohup_term", kNohupInBackground, SIGTERM, false, true}),
                         [](const ::testing::TestParamInfo<CallerRow>& info) { return info.param.name; });

// A signal that comes once the end of the run has begun changes nothing of how it ends, but is
// written down. The run failed, so its end copies the plug-in's 1 MiB log into the debug log;
// that copy is held halfway until the signal comes (the shim's hold).
class LateSignal : public ::testing::TestWithParam<int> {};

TEST_P(LateSignal, IsLoggedAndTheRunEndsWithItsOwnCode) {
    const int signal = GetParam();
    constexpr std::size_t kHeldAt = 1u << 19;
    SilentPackage p;
    p.update_result = false;
    p.update_exit = 1;
    p.update_after = "head -c " + std::to_string(2 * kHeldAt) + " /dev/zero | tr '\\0' 'L' > late_detail.log";
    Sandbox sandbox = silent_sandbox(std::string("late_signal_") + signal_name(signal));
    sandbox.report_wait_status().hold_write_past(kHeldAt);
    // Sent again until the held write goes on: the kernel may hand the signal to another thread
    // of the front end than the held one, which then waits out the hold's limit.
    sandbox.meanwhile(hold_reached_shell() + "; for i in $(seq 300); do " +
                      kill_front_end("-s " + signal_name(signal)) +
                      "; grep -q '^release ' \"$VK_SANDBOX_WORK/ipmi/shim.record\" && break; sleep 0.1; done");
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});
    EXPECT_NE(r.stdout_text.find("\n[wait] exit 1\n"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.file("ipmi/shim.record").find("release write past"), std::string::npos);
    const std::string line =
        "Update Package received signal " + std::to_string(signal) + " while ending; the run finished its end";
    const std::string package_log = r.log(kPackageLog);
    const std::size_t at = package_log.find(line);
    ASSERT_NE(at, std::string::npos) << package_log;
    EXPECT_LT(at, package_log.find("Update Package finished.  Exit code = 1\n")) << package_log;
    const std::string support = r.log("updatepackage/log/support/" + kPackageName + ".log");
    EXPECT_NE(support.find(line), std::string::npos) << support;
    EXPECT_EQ(support.find("stopped by signal"), std::string::npos) << support;
}

INSTANTIATE_TEST_SUITE_P(Signals, LateSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return signal_name(info.param); });

}  // namespace
}  // namespace vk::test
