// End-to-end test helper: runs a command (normally a package) through tests/sandbox/vk-sandbox
// and reads back what the run left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vk::test {

struct SandboxResult {
    std::filesystem::path work;  // results folder
    int exit_code = -1;
    std::string stdout_text;

    // Content of a file of the results folder ("" when missing).
    std::string file(const std::string& relative) const;
    bool has(const std::string& relative) const;
    // Content of a file that the run left under /var/log/orvane ("" when missing).
    std::string log(const std::string& relative_to_var_log_orvane) const;
    // Lines recorded by the fake of an outside program.
    std::vector<std::string> fake_calls(const std::string& program) const;
    // The IPMI rig's records (tests/bmc_sim/README.md gives their lines): the simulator's
    // journal of opens, requests and closes, and the shim's record of the program's opens,
    // closes, sends, receives, sleeps and waits.
    std::vector<std::string> bmc_journal() const;
    std::vector<std::string> shim_record() const;
    // Paths (relative, "./name") left under /tmp and /opt/orvane.
    std::vector<std::string> tmp_entries() const;
    std::vector<std::string> opt_entries() const;
};

class Sandbox {
public:
    // `name` names the results folder below the test output folder; it is emptied first. In a
    // run as on an older kernel (VK_TEST_OLD_KERNEL=1) the folder is "<name>.old_kernel", in a
    // run with the release stubs "<name>.release_stub".
    explicit Sandbox(const std::string& name);

    Sandbox& tmpfs(const std::string& path);
    Sandbox& noexec_tmp();
    Sandbox& fixture(const std::string& source, const std::string& destination);
    // Changes below the existing `folder` stay in the sandbox; fixtures may then add files
    // there that the host lacks.
    Sandbox& overlay(const std::string& folder);
    Sandbox& fake(const std::string& program, int exit_status = 0);
    // Shell text run as root before the command, and finished before it starts.
    Sandbox& pre(const std::string& shell);
    // Shell text started in the background in its turn among the `pre` texts, its output
    // dropped: a watcher that acts while the command runs. What the command must find in place
    // belongs in a `pre`: the command may start before a background text has done anything.
    Sandbox& meanwhile(const std::string& shell);
    Sandbox& post(const std::string& shell);
    Sandbox& user(int uid);
    Sandbox& cwd(const std::string& path);
    // The command's PATH (default: the fakes' folder, then the usual system folders).
    Sandbox& search_path(const std::string& path);
    // An environment variable of the command alone.
    Sandbox& env(const std::string& name, const std::string& value);
    // The command's file-creation mask (default: the test's own).
    Sandbox& umask(const std::string& mask);
    // Standard input of the command: `text` through a file of the results folder.
    Sandbox& input(const std::string& text);
    // Runs the command in a root of its own whose free space is exactly `megabytes`.
    Sandbox& root_size(int megabytes);
    // Prints how the command ended on its standard output: "\n[wait] exit N\n" or
    // "\n[wait] signal N\n" (wait_status_line), told by a program outside the command's preloads.
    Sandbox& report_wait_status();

    // The IPMI rig. By default every run preloads the IPMI shim into the command with no IPMI
    // device present, a fake lsmod lists ipmi_msghandler, ipmi_devintf and ipmi_si, and sleeps
    // and device waits last kDefaultTimeScale of what the program asks for.
    static constexpr double kDefaultTimeScale = 0.001;
    // Starts the BMC simulator with this scenario (format: tests/bmc_sim/README.md).
    Sandbox& bmc_scenario(const std::string& scenario_text);
    // What the fake lsmod lists (in this order).
    Sandbox& lsmod_modules(const std::vector<std::string>& modules);
    Sandbox& time_scale(double factor);
    // The SCSI disks the shim shows (table format: tests/ipmi_shim/scsi.cpp). Without it the
    // command sees no sg or sd device at all.
    Sandbox& scsi_disks(const std::string& table_text);
    // The shim records every open of a device file that it does not take over, too
    // ("device-open PATH" lines in the shim's record).
    Sandbox& record_device_opens();
    // No shim, no simulator, no fake lsmod.
    Sandbox& without_ipmi_rig();
    // The command's first write that takes a regular file past `bytes` waits until a signal is
    // handled (at most 60 s) before it is made; hold_reached_shell() returns once it waits.
    Sandbox& hold_write_past(std::uint64_t bytes);
    // The hold of hold_write_past ends also once the file `path` stands (release_hold_shell()
    // makes it), and the command goes on.
    Sandbox& release_hold_at(const std::string& path);
    // The same hold, once, just after the command made a folder whose last name is `name`
    // (mkdir or mkdirat).
    Sandbox& hold_after_folder(const std::string& name);
    // The same hold, once, just before the command makes a folder whose last name is `name`.
    Sandbox& hold_before_folder(const std::string& name);
    // The same hold, once, just before the command opens a file whose last name is `name`
    // ("NAME#N": the Nth open of that name; "PREFIX*": a name that begins with PREFIX, which the
    // shim's record then names in a line "at name NAME" before the hold's).
    Sandbox& hold_before_open(const std::string& name);
    // The same hold, once, just before the command removes a folder whose last name is `name`
    // ("PREFIX*": a name that begins with PREFIX).
    Sandbox& hold_before_removing_folder(const std::string& name);
    // The same hold, once, just before the command renames something whose last name is `name`
    // ("NAME#N": the Nth rename of that name).
    Sandbox& hold_before_rename(const std::string& name);

    // Runs `command` (argv) inside the sandbox and waits for it.
    SandboxResult run(const std::vector<std::string>& command);

    const std::filesystem::path& work() const { return work_; }

private:
    std::vector<std::string> ipmi_rig_options() const;

    std::filesystem::path work_;
    std::vector<std::string> options_;
    bool ipmi_rig_ = true;
    bool bmc_sim_ = false;
    double time_scale_ = kDefaultTimeScale;
    std::vector<std::string> lsmod_modules_{"ipmi_msghandler", "ipmi_devintf", "ipmi_si"};
};

// Shell text (for a `meanwhile` watcher) that returns once the command waits at the hold of
// Sandbox::hold_write_past.
std::string hold_reached_shell();
// Shell text that lets the command go on from the hold (Sandbox::release_hold_at(path)).
std::string release_hold_shell(const std::string& path);
// The line Sandbox::report_wait_status prints for a command ended by `signal`.
std::string wait_status_line(int signal);

// The names directly below /tmp that the sandbox's /tmp holds for the build and source trees
// when a checkout lives below /tmp (none otherwise): a listing of /tmp leaves them out.
std::vector<std::string> kept_tree_names_below_tmp();

// Output folder of the test suite (below the build tree), created on first use.
std::filesystem::path test_output_root();
// The front end executable of this build (build/bin/vk_selfextractable).
std::filesystem::path front_end_executable();
// The front ends that the packages of the tests carry: the real one, and the test variants
// whose BMC answers come from a script (tests/fake_bmc), with scripted or real activation rules.
enum class PackageStub { Real, FakeBmc, FakeBmcRules };
// Whether this test program runs with the release stubs (VK_TEST_RELEASE_STUB=1, set by CTest
// for the label release-stub-e2e): each front end then is the one built in the Debian 11
// root (scripts/build-stub), else this build's without debug information.
bool release_stub_run();
std::filesystem::path package_stub_executable(PackageStub stub = PackageStub::Real);
// The package builder of this build.
std::filesystem::path package_builder_executable();
// The lines of `lines` that start with `prefix`.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix);
// Whole file content ("" when it cannot be read).
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace vk::test
