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

const std::string kPackageLog = "updatepackage/log/Network_Firmware_7XK2P_LN64_22.5.7_A00.txt";

const char kSurvivors[] =
    "sleep 0.5; alive=; for p in $(cat /opt/pids 2>/dev/null); do "
    "st=$(sed -n 's/^.*) \\(.\\).*/\\1/p' /proc/$p/stat 2>/dev/null || true); "
    "if [ -n \"$st\" ] && [ \"$st\" != Z ]; then alive=\"$alive $p\"; kill -9 $p 2>/dev/null || true; fi; done; "
    "echo \"alive:$alive\" > \"$VK_SANDBOX_WORK/alive\"; cp /opt/*.answer \"$VK_SANDBOX_WORK/\" 2>/dev/null || true";

// Shell lines of a plug-in that records itself and a background child that ignores Ctrl-C
// (as every background command of a script does).
const char kRecordGroup[] = "echo $$ >> /opt/pids\nsleep 60 &\necho $! >> /opt/pids\n";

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
    p.update_extra = std::string(kRecordGroup) + "(sleep 0.3; printf 'UPD-RUNS\\n' > /dev/tty) &\nsleep 60";
    SandboxResult r = run_on_terminal("terminal_ctrl_c_silent", p, {"--expect", "UPD-RUNS", "--send", "\\x03"});
    EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: signal 2; foreground at its end: job"), std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(alive(r), "alive:\n");
    EXPECT_EQ(r.log(kPackageLog).find("Update Package finished"), std::string::npos);
}

TEST(PluginTerminal, TimeoutKillsTheGroupAndGivesTheTerminalBackUnchanged) {
    SilentPackage p;
    p.update_timeout = 3;
    p.update_extra = std::string(kRecordGroup) + "stty raw -echo\nsleep 60";
    SandboxResult r = run_on_terminal("terminal_update_timeout", p, {});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("Update execution failed"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 1; foreground at its end: job; modes: same"),
              std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(alive(r), "alive:\n");
}

TEST(PluginSignals, FrontEndEndedByASignalKillsThePluginGroupFirst) {
    struct Case {
        const char* name;
        const char* kill_option;
        int signal;
    };
    const Case cases[] = {
        {"signal_term", "-TERM", SIGTERM},
        {"signal_hup", "-HUP", SIGHUP},
        {"signal_int", "-INT", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentPackage p;
        p.update_extra = std::string(kRecordGroup) + "kill " + c.kill_option + " $PPID\nsleep 60";
        Sandbox sandbox = silent_sandbox(c.name);
        sandbox.post(kSurvivors);
        const std::filesystem::path file = build_silent_package(sandbox.work(), p);
        SandboxResult r = sandbox.run({file.string(), "-q"});
        EXPECT_EQ(r.exit_code, 128 + c.signal) << r.stdout_text;
        EXPECT_EQ(alive(r), "alive:\n");
    }
}

}  // namespace
}  // namespace vk::test
