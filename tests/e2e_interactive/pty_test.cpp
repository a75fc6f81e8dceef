// Interactive updates on a pseudo-terminal: the real "less", the questions typed at the
// keyboard, the progress dots as the terminal shows them, and Ctrl-C during the execution.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

const std::string kWarningEnd = "MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!\r\n";

// How the driver and the package are started: words put in front of each.
struct Launch {
    std::vector<std::string> before_driver;
    std::vector<std::string> before_package;
};

// Runs the package on a terminal of the driver, typing from `script`.
SandboxResult run_on_terminal(Sandbox& sandbox, const SilentPackage& p, const std::string& script,
                              const Launch& launch = {}) {
    write_text(sandbox.work() / "pty.script", script);
    std::filesystem::path pkg = build_silent_package(sandbox.work(), p);
    std::vector<std::string> command = launch.before_driver;
    command.insert(command.end(), {VK_PTY_DRIVER, "--script", (sandbox.work() / "pty.script").string(), "--transcript",
                                   (sandbox.work() / "transcript").string(), "--limit", "120", "--"});
    command.insert(command.end(), launch.before_package.begin(), launch.before_package.end());
    command.push_back(pkg.string());
    return sandbox.run(command);
}

// The first processor this process may run on.
int first_allowed_processor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    }
    return 0;
}

// Busy loops on one processor while it lives.
class BusyProcessor {
public:
    BusyProcessor(int cpu, int loops) {
        for (int i = 0; i < loops; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                for (;;) asm volatile("");
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyProcessor() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

private:
    std::vector<pid_t> children_;
};

// Busy loops that share the run's one processor: one, as on the machine where the key was lost;
// more would only slow the other tests that run meanwhile on that processor.
constexpr int kBusyLoops = 1;

// The dots the terminal showed right after the execution's warning line.
std::string dots_after_warning(const SandboxResult& r) {
    const std::string raw = r.file("transcript.raw");
    const std::size_t at = raw.find(kWarningEnd);
    if (at == std::string::npos) return "<no warning line>";
    const std::size_t from = at + kWarningEnd.size();
    return raw.substr(from, raw.find('\n', from) - from + 1);
}

void expect_complete_end(const SandboxResult& r, int exit_code) {
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = " + std::to_string(exit_code)),
              std::string::npos);
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
}

const std::string kOpenAndConfirm =
    "expect Page notes with 'less', press 'q' to continue\nsend q\nexpect Continue? Y/N\nsend y\\r\n";

TEST(InteractiveTerminal, PagerQuestionsShortActionDotsAndReboot) {
    Sandbox sandbox = silent_sandbox("pty_reboot");
    SilentPackage p;
    p.update_extra = "sleep 0.3";
    p.update_reboot = true;
    SandboxResult r = run_on_terminal(
        sandbox, p,
        kOpenAndConfirm + "expect Would you like to reboot your system now?\nexpect Continue? Y/N\nsend y\\r\n");
    EXPECT_EQ(r.exit_code, 6) << r.file("transcript");
    EXPECT_EQ(dots_after_warning(r), "..\r\n") << r.file("transcript");
    EXPECT_EQ(r.fake_calls("systemctl"), std::vector<std::string>{"reboot"});
    expect_complete_end(r, 6);
}

TEST(InteractiveTerminal, LongerActionPrintsOneDotPerSecond) {
    Sandbox sandbox = silent_sandbox("pty_dots");
    SilentPackage p;
    p.update_extra = "sleep 3.5";
    SandboxResult r = run_on_terminal(sandbox, p, kOpenAndConfirm);
    EXPECT_EQ(r.exit_code, 0) << r.file("transcript");
    const std::string dots = dots_after_warning(r);
    const auto count = std::count(dots.begin(), dots.end(), '.');
    EXPECT_TRUE(count >= 4 && count <= 6 && dots.size() == static_cast<std::size_t>(count) + 2) << dots;
    expect_complete_end(r, 0);
}

// Answered yes on the terminal, a package whose inventory plug-in left a link leading out of the
// run's folder in place of the execution plug-in's start file: the walk of the final tree refuses
// it before the pre-install step; neither that step nor the user's program runs.
TEST(InteractiveTerminal, LinkThatAPlugInLeavesIsRefusedBeforeThePreInstallStep) {
    Sandbox sandbox = silent_sandbox("pty_plugin_leaves_link_out");
    sandbox
        .pre(
            "mkdir -p /tmp/evil && printf '#!/bin/sh\\ntouch /opt/orvane/fake-bmc/evil.ran\\n' > /tmp/evil/upd.sh && "
            "chmod 755 /tmp/evil/upd.sh && chown -R 65534 /tmp/evil")
        .post("cp /opt/orvane/fake-bmc/*.ran \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    SilentPackage p;
    p.inventory_extra = "rm -f upd && ln -s ../evil/upd.sh upd";
    p.preinstall = "touch /opt/orvane/fake-bmc/pre.ran";
    const std::string line =
        "The package is refused as hostile: its link upd -> ../evil/upd.sh leads outside the folder it is unpacked "
        "into. Nothing was run.";
    SandboxResult r = run_on_terminal(sandbox, p, kOpenAndConfirm + "expect refused as hostile\n");
    EXPECT_EQ(r.exit_code, 1) << r.file("transcript");
    EXPECT_NE(r.file("transcript.raw").find(line + "\r\n"), std::string::npos) << r.file("transcript");
    EXPECT_NE(r.log(kPackageLog).find(line), std::string::npos) << r.log(kPackageLog);
    EXPECT_FALSE(r.has("evil.ran")) << "the user's program ran";
    EXPECT_FALSE(r.has("pre.ran")) << "the pre-install step ran";
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = 1"), std::string::npos);
}

// The line a plug-in shows on the terminal once it runs (and has set what it sets up).
const std::string kPlugInRuns = "printf 'UPD-RUNS\\n' > /dev/tty; ";

// Ctrl-C typed while the execution plug-in runs reaches the plug-in as if the admin had
// started it; the front end itself goes on either way and ends completely. The key is typed
// once the plug-in says it runs.
void ctrl_c_during_execution(const char* name, const std::string& plug_in, int exit_code, const char* verdict) {
    Sandbox sandbox = silent_sandbox(name);
    SilentPackage p;
    p.update_extra = plug_in;
    SandboxResult r = run_on_terminal(sandbox, p, kOpenAndConfirm + "expect UPD-RUNS\nsend \\x03\n");
    EXPECT_EQ(r.exit_code, exit_code) << r.file("transcript");
    EXPECT_NE(r.file("transcript.raw").find(verdict), std::string::npos) << r.file("transcript");
    expect_complete_end(r, exit_code);
}

TEST(InteractiveTerminal, CtrlCIgnoredByThePlugInChangesNothing) {
    ctrl_c_during_execution("pty_ctrl_c_ignored", "trap '' INT; " + kPlugInRuns + "sleep 3", 0,
                            "\r\nThe update completed successfully\r\n");
}

TEST(InteractiveTerminal, CtrlCEndsAPlugInWithTheDefaultAction) {
    ctrl_c_during_execution("pty_ctrl_c_default", kPlugInRuns + "exec sleep 6", 1,
                            "\r\nThe update failed to complete\r\n");
}

// Ctrl-C typed the moment either question shows, once a plug-in step has run (the inventory
// before the first, the update before the second), ends the run as any interrupt does: through
// its end, by SIGINT, without updating at the first question and without rebooting at the
// second. So also where the run takes the interrupt back from the plug-in step late (a preloaded
// library holds that window open for 3 s), and where the run shares its one processor with a busy
// loop. A "n" typed a second later is the answer that a lost Ctrl-C would let through.
TEST(InteractiveTerminal, CtrlCAtAQuestionEndsTheRun) {
    const struct {
        const char* name;
        std::string script;
        bool executed;
    } questions[] = {
        {"continue", "expect Page notes with 'less', press 'q' to continue\nsend q\nexpect Continue? Y/N\n", false},
        {"reboot", kOpenAndConfirm + "expect Would you like to reboot your system now?\nexpect Continue? Y/N\n", true},
    };
    const int cpu = first_allowed_processor();
    const char* inherited_asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string("ASAN_OPTIONS=") +
        (inherited_asan != nullptr && *inherited_asan != '\0' ? inherited_asan + std::string(":") : "") +
        "verify_asan_link_order=0";
    const struct {
        const char* name;
        Launch launch;
        int busy_loops;
    } conditions[] = {
        {"", {}, 0},
        {"_interrupt_taken_back_late",
         {{}, {"env", asan_options, std::string("LD_PRELOAD=") + VK_LATE_INTERRUPT_RETURN}},
         0},
        {"_on_a_busy_processor", {{"taskset", "-c", std::to_string(cpu)}, {}}, kBusyLoops},
    };
    for (const auto& question : questions) {
        for (const auto& condition : conditions) {
            const std::string name = std::string("pty_ctrl_c_at_") + question.name + condition.name;
            SCOPED_TRACE(name);
            const BusyProcessor busy(cpu, condition.busy_loops);
            Sandbox sandbox = silent_sandbox(name);
            SilentPackage p;
            p.update_extra = "touch /opt/orvane/fake-bmc/upd.ran";
            p.update_reboot = true;
            SandboxResult r =
                run_on_terminal(sandbox, p, question.script + "send \\x03\nsleep 1000\nsend n\\r\n", condition.launch);
            const auto& row = question;
            expect_ended_through_its_end(r, SIGINT, kPackageName, "[vk-pty] job ended: signal 2;");
            EXPECT_NE(r.stdout_text.find("modes: same; group: gone"), std::string::npos) << r.stdout_text;
            EXPECT_EQ(r.file("transcript").find("user chose not to"), std::string::npos) << r.file("transcript");
            const std::vector<std::string> opt = r.opt_entries();
            EXPECT_EQ(std::count(opt.begin(), opt.end(), "./fake-bmc/upd.ran") == 1, row.executed)
                << r.file("opt.list");
            EXPECT_TRUE(r.fake_calls("systemctl").empty());
        }
    }
}

// SIGTERM while the run waits at either question: the run ends through its end by SIGTERM,
// and the terminal's interrupt key, which the question took, is the terminal's again.
TEST(InteractiveTerminal, ASignalAtAQuestionGivesTheTerminalItsInterruptKeyBack) {
    const struct {
        const char* name;
        std::string script;
        const char* question;  // what the terminal shows once the run asks
    } rows[] = {
        {"pty_term_at_continue", "expect Page notes with 'less', press 'q' to continue\nsend q\nexpect Continue? Y/N\n",
         "Continue? Y/N"},
        {"pty_term_at_reboot", kOpenAndConfirm + "expect Would you like to reboot your system now?\n",
         "Would you like to reboot your system now?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox = silent_sandbox(row.name);
        // Once the terminal shows the question (the driver's transcript), for at most a minute.
        sandbox.meanwhile(std::string("for i in $(seq 1200); do grep -qsF '") + row.question +
                          "' \"$VK_SANDBOX_WORK/transcript.raw\" && break; sleep 0.05; done; sleep 0.5; " +
                          kill_front_end("-TERM"));
        SilentPackage p;
        p.update_reboot = true;
        SandboxResult r = run_on_terminal(sandbox, p, row.script);
        EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: signal 15; foreground at its end: job; modes: same"),
                  std::string::npos)
            << r.stdout_text << "\n--- transcript:\n"
            << r.file("transcript");
        expect_ended_through_its_end(r, SIGTERM, kPackageName, "[vk-pty] job ended: signal 15;");
        EXPECT_TRUE(r.fake_calls("systemctl").empty());
    }
}

// A machine without "less" (a minimal or container image): on the administrator's terminal the
// version text and the release notes are printed in the pager's place, and the run goes on.
TEST(InteractiveTerminal, WithoutAPagerTheTextIsPrinted) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string script;
    } rows[] = {
        {"pty_no_pager_version", {"-v"}, "expect Update Package 26.07.04 (BLD_52)\nexpect Version note\n"},
        {"pty_no_pager_notes",
         {},
         "expect Release Title\nexpect Brask Network Firmware\nexpect Collecting inventory...\nexpect Continue? Y/N\n"
         "send n\\r\nexpect user chose not to update\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox = silent_sandbox(row.name);
        sandbox.overlay("/usr/bin").pre("rm -f /usr/bin/less /usr/local/bin/less /usr/sbin/less");
        SilentPackage p;
        p.extra_files["Version.txt"] = "Version note of the package\n";
        p.extra_elements = "<Name><Display lang=\"en\"><![CDATA[Brask Network Firmware]]></Display></Name>\n";
        write_text(sandbox.work() / "pty.script", row.script);
        std::vector<std::string> command = {VK_PTY_DRIVER,
                                            "--script",
                                            (sandbox.work() / "pty.script").string(),
                                            "--transcript",
                                            (sandbox.work() / "transcript").string(),
                                            "--",
                                            build_silent_package(sandbox.work(), p).string()};
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 0; foreground at its end: job; modes: same"),
                  std::string::npos)
            << r.file("transcript");
        expect_complete_end(r, 0);
    }
}

// The pager on the administrator's terminal: the front end runs as the foreground job of a
// shell (vk_pty_driver) and shows the text in the real "less".
struct PagerRow {
    const char* name;
    std::vector<std::string> arguments;  // of the package
    std::string answer;                  // typed once the pager has quit ("" for none)
};

void PrintTo(const PagerRow& row, std::ostream* out) { *out << row.name; }

const std::string kPagerPrompt = "Page notes with 'less', press 'q' to continue";

std::vector<PagerRow> pager_rows() { return {{"version_text", {"-v"}, ""}, {"release_notes", {}, "n\\r"}}; }

class PagerOnTheTerminal : public ::testing::TestWithParam<PagerRow> {};

// Ctrl-C belongs to the pager: the front end waits for it, goes on as after 'q', and the
// administrator's next line reaches the shell whole.
TEST_P(PagerOnTheTerminal, CtrlCIsThePagersKeyAndTheRunGoesOnAfterQ) {
    const PagerRow& row = GetParam();
    Sandbox sandbox = silent_sandbox(std::string("pager_ctrl_c_") + row.name);
    const std::filesystem::path pkg = build_silent_package(sandbox.work(), SilentPackage{});
    // less answers the Ctrl-C with its bell, then discards what was typed meanwhile and repaints
    // the screen: 'q' is typed once the prompt is back, or the pager would never see it.
    std::vector<std::string> command = {VK_PTY_DRIVER, "--shell-line", "--expect",   kPagerPrompt, "--send",
                                        "\\x03",       "--expect",     kPagerPrompt, "--send",     "q"};
    if (!row.answer.empty()) command.insert(command.end(), {"--expect", "Continue? Y/N", "--send", row.answer});
    command.insert(command.end(), {"--expect", "vk-shell$ ", "--send", "echo hello\\r", "--transcript",
                                   (sandbox.work() / "transcript").string(), "--", pkg.string()});
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    SandboxResult r = sandbox.run(command);
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 0; foreground at its end: job; modes: same; group: gone"),
              std::string::npos)
        << r.stdout_text << "\n--- transcript:\n"
        << r.file("transcript");
    EXPECT_NE(r.stdout_text.find("[vk-pty] shell read: echo hello\n"), std::string::npos) << r.file("transcript");
    expect_complete_end(r, 0);
}

// Ctrl-C typed while the pager is still starting, before it takes the key for itself, ends the
// pager: the run then ends by SIGINT through its end, as Ctrl-C anywhere else ends it, and
// shows no question. The pager here says so on the terminal and then waits as a slow start.
TEST_P(PagerOnTheTerminal, CtrlCBeforeThePagerTakesTheKeyEndsTheRun) {
    const PagerRow& row = GetParam();
    Sandbox sandbox = silent_sandbox(std::string("pager_starting_ctrl_c_") + row.name);
    const std::filesystem::path less = sandbox.work() / "os-bin" / "less";
    write_text(less, "#!/bin/sh\nprintf 'PAGER-STARTING\\n' > /dev/tty\nexec sleep 30\n");
    std::filesystem::permissions(less, std::filesystem::perms::owner_all);
    sandbox.fixture(less.string(), "/usr/bin/less");
    const std::filesystem::path pkg = build_silent_package(sandbox.work(), SilentPackage{});
    std::vector<std::string> command = {VK_PTY_DRIVER, "--expect",     "PAGER-STARTING",
                                        "--send",      "\\x03",        "--limit",
                                        "120",         "--transcript", (sandbox.work() / "transcript").string(),
                                        "--",          pkg.string()};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    SandboxResult r = sandbox.run(command);
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: signal 2; foreground at its end: job; modes: same; group: gone"),
              std::string::npos)
        << r.stdout_text << "\n--- transcript:\n"
        << r.file("transcript");
    expect_ended_through_its_end(r, SIGINT, kPackageName, "[vk-pty] job ended: signal 2;");
    EXPECT_EQ(r.file("transcript").find("Continue? Y/N"), std::string::npos) << r.file("transcript");
    EXPECT_NE(r.log(kSupportLog).find("The pager was ended by Ctrl-C before it could take the key"), std::string::npos);
}

// SIGTERM while the pager shows the release notes: the pager is killed, the terminal's modes
// are given back, and the run ends through its end and then by SIGTERM.
TEST_P(PagerOnTheTerminal, TermKillsThePagerAndEndsTheRunThroughItsEnd) {
    const PagerRow& row = GetParam();
    Sandbox sandbox = silent_sandbox(std::string("pager_term_") + row.name);
    // Once the front end's pager runs, the front end is sent SIGTERM.
    sandbox.meanwhile(
        "while ! pgrep -x less -P \"$(cat /var/log/orvane/updatepackage/.lock 2>/dev/null)\" >/dev/null 2>&1; "
        "do :; done; " +
        kill_front_end("-TERM"));
    const std::filesystem::path pkg = build_silent_package(sandbox.work(), SilentPackage{});
    std::vector<std::string> command = {VK_PTY_DRIVER, "--", pkg.string()};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    SandboxResult r = sandbox.run(command);
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: signal 15; foreground at its end: job; modes: same; group: gone"),
              std::string::npos)
        << r.stdout_text;
    expect_ended_through_its_end(r, SIGTERM, kPackageName, "[vk-pty] job ended: signal 15;");
    EXPECT_NE(r.log(kSupportLog).find("The pager is stopped: the run is ending by signal 15"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pager, PagerOnTheTerminal, ::testing::ValuesIn(pager_rows()),
                         [](const ::testing::TestParamInfo<PagerRow>& info) { return info.param.name; });

}  // namespace
}  // namespace vk::test
