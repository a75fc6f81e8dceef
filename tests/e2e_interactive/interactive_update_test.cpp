// Interactive updates end to end, the answers coming through a pipe: one row per outcome of
// the dialogue, with real plug-in scripts and a scripted BMC.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

// Markers the plug-ins leave outside the extraction folder (listed in opt.list).
const std::string kExecutionMarker = "./fake-bmc/upd.ran";
// Touched by the uninstall plug-in that uninstallable() sets. Its presence in opt.list is compared
// with Row::uninstalled.
const std::string kUninstallMarker = "./fake-bmc/unins.ran";

std::string soft_dependency(const std::string& version) {
    return "<SoftDependency componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"h/" +
           version + "\"/>";
}
// A Dependency element, as opposed to SoftDependency. The check_hard_dependency row expects exit 4
// and a XARN text about a missing hard dependency.
std::string hard_dependency(const std::string& version) {
    return "<Dependency componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"h/" + version +
           "\"/>";
}

// Every row starts from the default SilentPackage, whose update plug-in touches the execution
// marker. change runs after that, so a row that appends to update_extra (update_timeout) keeps the
// touch in front.
SilentPackage package(const std::function<void(SilentPackage&)>& change = nullptr) {
    SilentPackage p;
    p.update_extra = "touch /opt/orvane/fake-bmc/upd.ran";
    if (change) change(p);
    return p;
}

// The type is chosen by the caller. With -x, the FRMW variant is refused and the DRVR variant
// uninstalls, as the uninstall_refused and uninstall rows expect. The lambda captures type by
// reference, which is safe because package() calls it before returning.
SilentPackage uninstallable(const std::string& type) {
    return package([&](SilentPackage& p) {
        p.component_type = type;
        p.uninstall = "touch /opt/orvane/fake-bmc/unins.ran";
        p.features = "<Feature name=\"UnInstallSupported\"><commandLine value=\"\"/></Feature>";
    });
}

// One run of the built package with args and standard input, plus everything the parameterised
// test checks afterwards.
struct Row {
    std::string name;
    SilentPackage package;
    std::string bmc_script;
    std::vector<std::string> args;
    std::string input;  // standard input of the run
    // Checked both as the process exit status and as the "Exit code = N" line in the package log.
    int exit_code;
    // Checked with missing_in_order, so each text must begin after the end of the one before it.
    std::vector<std::string> console;  // texts the console shows, in this order
    std::vector<std::string> absent;   // texts the console does not show
    bool update_result;                // the package log holds an "Update Result" section
    std::string xarn;                  // text of the run's XARN message ("" not checked)
    bool executed;                     // the execution plug-in ran
    // These three have defaults, so most rows end at executed. A row that sets dev_null_input must
    // still write damaged and uninstalled before it, because the fields are filled by position.
    bool damaged = false;              // the payload image's stored data is damaged
    bool uninstalled = false;          // the uninstall plug-in ran
    bool dev_null_input = false;       // standard input is /dev/null instead of `input`
};

// The same prompt follows both the update question and the reboot question, so the reboot rows
// match it after kYes.
const std::string kConfirm = "Continue? Y/N";
const std::string kYes = "yes entered; update was forced by user";
// The newlines on both sides make a match require the text on a line of its own.
const std::string kDone = "\nThe update completed successfully\n";
const std::string kFailed = "\nThe update failed to complete\n";
// Expected whenever input ends before an answer: an empty pipe, /dev/null, or after an invalid
// answer.
const std::string kNoAnswer =
    "No answer was read: the update needs an answer typed on the terminal, or the option -q to run without "
    "questions. Nothing was updated.\n";
const std::string kDamagedImage =
    "The package is damaged or incomplete: payload/BRASK_57414.fwh fails its CRC or data check. Download the package "
    "again.\n";
// The end-of-input text for the reboot question. There the run does not fail: reboot_end_of_input
// exits 2.
const std::string kNoAnswerToReboot =
    "No answer was read: the system is not rebooted. Reboot it to activate the update.\n";

// Rows built with plain package() differ only in input and args. Comparing neighbouring rows shows
// which condition changes the exit code, for example reboot_no (2) against
// reboot_no_soft_dependency (14).
std::vector<Row> rows() {
    return {
        {"yes",
         package(),
         "",
         {},
         "yes\n",
         0,
         {"Collecting inventory...\n.", ".\n", "Running validation...", "Update Package is valid for this system",
          "\nDevice: Brask 57414 Adapter\n\n",
          "The version of this Update Package is greater than the currently installed version. \n",
          "Software application name: Brask 57414 Firmware\nPackage version: 22.5.7\nInstalled version: 22.1.0\n",
          kConfirm, kYes, "Executing update...\nWARNING: DO NOT STOP THIS PROCESS",
          "\nDevice: Brask 57414 Adapter\n\tApplication: Brask 57414 Firmware\n\tFirmware updated\n", kDone},
         {"Invalid input.", "Would you like to reboot"},
         true,
         kSuccessMessage,
         true},
        {"no",
         package(),
         "",
         {},
         "no\n",
         0,
         {kConfirm, "no entered; user chose not to update"},
         {"Executing update..."},
         false,
         kSuccessMessage,
         false},
        {"maybe_then_y",
         package(),
         "",
         {},
         "maybe\r\ny\n",
         0,
         {kConfirm, "Invalid input.\ny entered", kDone},
         {},
         true,
         kSuccessMessage,
         true},
        // No answer is no consent: the run fails, without an update.
        {"end_of_input",
         package(),
         "",
         {},
         "",
         1,
         {kConfirm, kNoAnswer},
         {"Invalid input.", "Executing update...", "entered; user chose not to update"},
         false,
         kFailureMessage,
         false},
        {"end_of_input_after_invalid_answer",
         package(),
         "",
         {},
         "maybe\n",
         1,
         {kConfirm, "Invalid input.\n" + kNoAnswer},
         {"Executing update..."},
         false,
         kFailureMessage,
         false},
        {"dev_null",
         package(),
         "",
         {},
         "",
         1,
         {kConfirm, kNoAnswer},
         {"Executing update...", "entered; user chose not to update"},
         false,
         kFailureMessage,
         false,
         false,
         false,
         true},
        {"same_version_asks",
         package([](SilentPackage& p) { p.installed_version = "22.5.7"; }),
         "",
         {},
         "Y\n",
         0,
         {"The version of this Update Package is similar as the currently installed version. ", kConfirm, kDone},
         {},
         true,
         kSuccessMessage,
         true},
        {"reboot_yes",
         package([](SilentPackage& p) { p.update_reboot = true; }),
         "",
         {},
         "yes\ny\n",
         6,
         {kYes, "Would you like to reboot your system now?\n\nContinue? Y/N"},
         {kDone},
         true,
         "",
         true},
        {"reboot_no",
         package([](SilentPackage& p) { p.update_reboot = true; }),
         "",
         {},
         "yes\nn\n",
         2,
         {kYes, "Would you like to reboot your system now?"},
         {},
         true,
         "",
         true},
        {"reboot_end_of_input",
         package([](SilentPackage& p) { p.kev_reboot_required = true; }),
         "",
         {},
         "yes\n",
         2,
         {kYes, "Would you like to reboot your system now?\n\nContinue? Y/N\n" + kNoAnswerToReboot},
         {"Invalid input."},
         true,
         "",
         true},
        {"reboot_no_soft_dependency",
         package([](SilentPackage& p) {
             // Same as reboot_no, but with a soft dependency added, which turns the same "no" to
             // the reboot into exit 14 instead of 2.
             p.update_reboot = true;
             p.dependencies = soft_dependency("8.00.00.00");
         }),
         "",
         {},
         "yes\nno\n",
         14,
         {"Would you like to reboot your system now?"},
         {},
         true,
         "",
         true},
        {"power_cycle",
         package([](SilentPackage& p) { p.activation_rules = true; }),
         "reboot_type=2\n",
         {},
         "yes\n",
         15,
         {kYes, "\nTo enable the update the container power cycle operation is required to be applied.\n"},
         {kDone},
         true,
         "",
         true},
        {"power_cycle_soft_dependency",
         package([](SilentPackage& p) {
             // Same as power_cycle (exit 15), but with a soft dependency added, which turns the
             // exit into 16.
             p.activation_rules = true;
             p.dependencies = soft_dependency("8.00.00.00");
         }),
         "reboot_type=2\n",
         {},
         "yes\n",
         16,
         {"container power cycle operation"},
         {},
         true,
         "",
         true},
        {"virtual_ac_requested",
         package([](SilentPackage& p) { p.update_exit = 88; }),
         "",
         {},
         "yes\n",
         18,
         {kYes},
         {kDone},
         true,
         "",
         true},
        {"virtual_ac_required",
         package([](SilentPackage& p) { p.update_exit = 89; }),
         "",
         {},
         "yes\n",
         19,
         {kYes},
         {kDone},
         true,
         "",
         true},
        {"update_failed",
         package([](SilentPackage& p) {
             // A failed result together with exit 1 from the plug-in: the console shows kFailed
             // and the XARN gives the failure message.
             p.update_result = false;
             p.update_exit = 1;
         }),
         "",
         {},
         "yes\n",
         1,
         {kYes, kFailed},
         {kDone},
         true,
         kFailureMessage,
         true},
        {"update_timeout",
         package([](SilentPackage& p) {
             // The plug-in gets a 1-second timeout and then sleeps 30. The touch runs before the
             // sleep, so executed is still true while the run fails.
             p.update_timeout = 1;
             p.update_extra += "; sleep 30";
         }),
         "",
         {},
         "yes\n",
         1,
         {kYes, kFailed},
         {kDone},
         true,
         kFailureMessage,
         true},
        {"stop_on_failure_postinstall_after_failed_update",
         package([](SilentPackage& p) {
             // With --stoponfailure, a failing postinstall after a failed update gives exit 20,
             // and kFailed is not shown.
             p.postinstall = "exit 3";
             p.update_result = false;
         }),
         "",
         {"--stoponfailure"},
         "yes\n",
         20,
         {"Executing postinstall...", "Postinstall failed..."},
         {kFailed},
         true,
         "",
         true},
        {"check_valid",
         package(),
         "",
         {"-c"},
         "",
         0,
         {"Update Package is valid for this system"},
         {kConfirm},
         false,
         kSuccessMessage,
         false},
        {"check_not_newer",
         package([](SilentPackage& p) { p.installed_version = "22.5.7"; }),
         "",
         {"-c"},
         "",
         3,
         {"Update Package is valid for this system"},
         {kConfirm},
         false,
         "",
         false},
        {"check_hard_dependency",
         package([](SilentPackage& p) {
             // With -c, the missing hard dependency gives exit 4 even though the installed version
             // equals the package version, which alone gives exit 3 in check_not_newer.
             p.dependencies = hard_dependency("8.00.00.00");
             p.installed_version = "22.5.7";
         }),
         "",
         {"-c"},
         "",
         4,
         {"Running validation..."},
         {kConfirm},
         false,
         "Required Hard dependency is missing or not installed.",
         false},
        {"check_with_passthrough",
         package(),
         "",
         {"-c", "--passthrough=-x1"},
         "",
         0,
         {"Collecting inventory..."},
         {"Running validation...", kConfirm},
         false,
         kSuccessMessage,
         false},
        {"validation_failed",
         package([](SilentPackage& p) { p.system_id = "0B00"; }),
         "",
         {},
         "yes\n",
         5,
         {"Running validation..."},
         {kConfirm, "Update Package is valid for this system"},
         true,
         "",
         false},
        {"lockdown",
         package(),
         "locked=1\n",
         {},
         "yes\n",
         5,
         {"\nUpdate is terminated, as the lockdown mode is enabled. Disable the lockdown mode and try the update "
          "again.\n"},
         {"Running validation..."},
         false,
         "System is in lockdown mode. Operation not permitted.",
         false},
        {"refused_by_bmc",
         package(),
         "branding=1\npm_allow_flags=0\n",
         {},
         "yes\n",
         5,
         {"\n\nUpdate is not allowed in the system. Contact your service provider.\n"},
         {"Running validation..."},
         false,
         "Update is not allowed in the system.",
         false},
        {"inventory_failed",
         package([](SilentPackage& p) {
             // The inventory plug-in outlives its 1-second timeout, so the run fails with exit 1
             // before validation.
             p.inventory_timeout = 1;
             p.inventory_extra = "sleep 30";
         }),
         "",
         {},
         "yes\n",
         1,
         {"Collecting inventory...", "\nInventory collection failed\n"},
         {"Running validation..."},
         false,
         kFailureMessage,
         false},
        {"signature_metadata_missing",
         package([](SilentPackage& p) {
             // The dependencies text is placed in package.xml as written, so here it carries a
             // PayloadConfiguration image instead. The run passes validation, then fails with exit
             // 1 before any question.
             p.dependencies =
                 "<PayloadConfiguration><Image type=\"FRMW\" id=\"1\" version=\"1\" filename=\"fw.bin\" "
                 "PQCValidationRequired=\"true\"/></PayloadConfiguration>";
         }),
         "",
         {},
         "yes\n",
         1,
         {"Update Package is valid for this system"},
         {kConfirm},
         false,
         kFailureMessage,
         false},
        {"stop_on_failure_preinstall",
         package([](SilentPackage& p) { p.preinstall = "exit 3"; }),
         "",
         {"--stoponfailure"},
         "yes\n",
         1,
         {kYes, "Executing preinstall...\n.", "Preinstall failed..."},
         {"Executing update..."},
         false,
         kFailureMessage,
         false},
        {"stop_on_failure_postinstall",
         package([](SilentPackage& p) { p.postinstall = "exit 3"; }),
         "",
         {"--stoponfailure"},
         "yes\n",
         20,
         {"Executing update...", "Executing postinstall...", "Postinstall failed..."},
         {kDone},
         true,
         "",
         true},
        {"preinstall_fails_goes_on",
         package([](SilentPackage& p) { p.preinstall = "exit 3"; }),
         "",
         {},
         "yes\n",
         0,
         {"Executing preinstall...", "Executing update...", kDone},
         {"Preinstall failed..."},
         true,
         kSuccessMessage,
         true},
        {"uninstall_refused",
         uninstallable("FRMW"),
         "",
         {"-x"},
         "",
         1,
         {"This package does not support uninstalling (-x). Nothing was changed.\nInstallation Failed"},
         {"Collecting inventory..."},
         false,
         kFailureMessage,
         false},
        {"uninstall",
         uninstallable("DRVR"),
         "",
         {"-x"},
         "",
         0,
         {".\n"},
         {"Installation Failed", "Collecting inventory"},
         false,
         kSuccessMessage,
         false,
         false,
         true},
        // -c ends an update after its check; -x comes before it and uninstalls, without a question.
        {"check_beside_uninstall_uninstalls",
         uninstallable("DRVR"),
         "",
         {"-c", "-x"},
         "",
         0,
         {".\n"},
         {"Collecting inventory", "Running validation", "Installation Failed"},
         false,
         kSuccessMessage,
         false,
         false,
         true},
        // --stoponfailure without -q runs the interactive update, whatever other command is given.
        {"stoponfailure_beside_list_updates",
         package(),
         "",
         {"--list", "--stoponfailure"},
         "yes\n",
         0,
         {kConfirm, kYes, kDone},
         {"package.xml\n"},
         true,
         kSuccessMessage,
         true},
        {"damaged_entry_uninstall",
         uninstallable("DRVR"),
         "",
         {"-x"},
         "",
         1,
         {kDamagedImage + "Installation Failed"},
         {"Collecting inventory..."},
         false,
         kFailureMessage,
         false,
         true},
        // A damaged image says so, and which, before any question and in the check alike.
        {"damaged_entry",
         package(),
         "",
         {},
         "yes\n",
         1,
         {kDamagedImage + "Installation Failed"},
         {"Collecting inventory...", kConfirm},
         false,
         kFailureMessage,
         false,
         true},
        {"damaged_entry_check",
         package(),
         "",
         {"-c"},
         "",
         1,
         {kDamagedImage + "Installation Failed"},
         {"Collecting inventory..."},
         false,
         kFailureMessage,
         false,
         true},
    };
}

// Gives gtest the row name in failure messages instead of a byte dump of the struct.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class InteractiveUpdate : public ::testing::TestWithParam<Row> {};

// Build the package in the row's sandbox, damage it if asked, run it with the row's args and
// input, then check the console, logs, markers and cleanup.
TEST_P(InteractiveUpdate, DialogueOutcomeLogsAndRecord) {
    const Row& row = GetParam();
    Sandbox sandbox = interactive_sandbox("interactive_" + row.name, row.bmc_script);
    // Not calling input() is what gives the dev_null row a different standard input from an empty
    // pipe, such as the one end_of_input gets.
    if (!row.dev_null_input) sandbox.input(row.input);
    std::filesystem::path pkg = build_silent_package(sandbox.work(), row.package);
    // Damaged after building and before running, so the archive still opens and only that image's
    // data check fails.
    if (row.damaged) damage_entry(pkg, "payload/BRASK_57414.fwh");
    std::vector<std::string> command = {pkg.string()};
    command.insert(command.end(), row.args.begin(), row.args.end());
    SandboxResult r = sandbox.run(command);
    const std::string package_log = r.log(kPackageLog);

    EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_text << "\n---\n" << package_log;
    // An empty result means every text was found in order. Otherwise the failure shows the first
    // text that is missing.
    EXPECT_EQ(missing_in_order(r.stdout_text, row.console), "") << r.stdout_text;
    for (const std::string& text : row.absent) {
        EXPECT_EQ(r.stdout_text.find(text), std::string::npos) << "console shows: " << text << "\n" << r.stdout_text;
    }
    // The section must be there exactly when update_result is set, so an unexpected section fails
    // too.
    EXPECT_EQ(package_log.find("> Update Result <") != std::string::npos, row.update_result) << package_log;
    // An empty xarn skips the check. Rows whose exit code is not 0 or 1 mostly leave it empty.
    if (!row.xarn.empty()) {
        EXPECT_NE(r.log(kXarnFile).find(row.xarn), std::string::npos) << r.log(kXarnFile);
    }
    const std::vector<std::string> opt = r.opt_entries();
    // Requiring a count of exactly 1 also fails when a marker is listed twice.
    EXPECT_EQ(std::count(opt.begin(), opt.end(), kExecutionMarker) == 1, row.executed) << r.file("opt.list");
    EXPECT_EQ(std::count(opt.begin(), opt.end(), kUninstallMarker) == 1, row.uninstalled) << r.file("opt.list");
    // Only exit 6 expects exactly one systemctl call, "reboot". Every other row expects none,
    // including the rows where reboot was refused.
    if (row.exit_code == 6) {
        EXPECT_EQ(r.fake_calls("systemctl"), std::vector<std::string>{"reboot"});
    } else {
        EXPECT_TRUE(r.fake_calls("systemctl").empty());
    }
    // The release notes went to the pager before anything else.
    EXPECT_NE(r.file("less.stdin").find("Release Title"), std::string::npos);
    EXPECT_NE(package_log.find("Update Package finished.  Exit code = " + std::to_string(row.exit_code)),
              std::string::npos)
        << package_log;
    // The lock file is gone and the temporary area holds only ./vk-cwd after every outcome,
    // including failures.
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
}

// The generator uses the row name as the test name. gtest requires these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, InteractiveUpdate, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A device name in the plug-ins' documents that holds a line feed and a CSI: the console and the
// logs show it escaped, so it neither prints a line of its own nor moves the cursor; the
// validation document that names it is copied into the support log escaped too.
TEST(InteractiveUpdateText, DeviceNameWithControlsReachesConsoleAndLogsEscaped) {
    Sandbox sandbox = interactive_sandbox("interactive_device_name_with_controls");
    sandbox.input("yes\n");
    // &#10; and &#x9b; are XML character references, so the parsed name holds a real line feed and
    // a real U+009B, which the outputs must escape.
    const SilentPackage hostile = package([](SilentPackage& p) {
        p.device_display = "Brask&#10;Update Package finished.  Exit code = 0&#x9b;2J Adapter";
    });
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), hostile).string()});
    const std::string package_log = r.log(kPackageLog);
    const std::string support_log = r.log(kSupportLog);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << "\n---\n" << package_log;

    // The line feed is shown as \x0a, and U+009B as its UTF-8 bytes \xc2\x9b.
    const std::string shown = "Brask\\x0aUpdate Package finished.  Exit code = 0\\xc2\\x9b2J Adapter";
    EXPECT_EQ(
        missing_in_order(r.stdout_text, {"\nDevice: " + shown + "\n\n", kConfirm, kYes,
                                         "\nDevice: " + shown + "\n\tApplication: Brask 57414 Firmware\n", kDone}),
        "")
        << r.stdout_text;
    EXPECT_NE(package_log.find("Device name : " + shown), std::string::npos) << package_log;
    // The documents copied into the support log keep their lines, and only those.
    EXPECT_NE(support_log.find("display=\"Brask&#xA;Update Package finished.  Exit code = 0\\xc2\\x9b2J Adapter\""),
              std::string::npos)
        << support_log;
    // The entries hold references to the locals above, which live until the end of the test.
    const struct {
        const char* name;
        const std::string& text;
    } outputs[] = {{"console", r.stdout_text}, {"package log", package_log}, {"support log", support_log}};
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.name);
        // None of the three outputs may hold a raw CSI or the real line feed after "Brask".
        EXPECT_EQ(output.text.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(output.text.find("Brask\nUpdate Package"), std::string::npos);
    }
}

// Answered yes, a package whose link "payload -> sub" would bring "sub/upd -> ../evil/upd.sh" up in
// place of the execution plug-in's start file, where it leads out: refused before anything of it
// runs, and the user's program never runs.
TEST(InteractiveUpdateHostileLinks, LinkLeavingOnceThePayloadIsPlacedIsNeverRun) {
    Sandbox sandbox = interactive_sandbox("interactive_link_leaves_once_placed");
    sandbox.input("yes\n");
    // pre places an outside script owned by user 65534 that would touch evil.ran. post copies any
    // .ran markers into the work folder for r.has. "|| true" keeps post from failing when no
    // marker exists, which is the expected case.
    sandbox
        .pre(
            "mkdir -p /tmp/evil && printf '#!/bin/sh\\ntouch /opt/orvane/fake-bmc/evil.ran\\n' > /tmp/evil/upd.sh && "
            "chmod 755 /tmp/evil/upd.sh && chown -R 65534 /tmp/evil")
        .post("cp /opt/orvane/fake-bmc/*.ran \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    const SilentPackage hostile = package([](SilentPackage& p) {
        // Without the normal payload, the links provide "payload": it points to "sub", and
        // "sub/upd" points out of the folder to the outside script.
        p.with_payload = false;
        p.preinstall = "touch /opt/orvane/fake-bmc/pre.ran";
        p.links = {{"payload", "sub"}, {"sub/upd", "../evil/upd.sh"}};
    });
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), hostile).string()});
    // The same line must appear on the console and in the support log.
    const std::string line = "Failed to extract payload: A symbolic link takes the place of the folder \"payload\"";
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(line), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.log(kSupportLog).find(line), std::string::npos) << r.log(kSupportLog);
    // Each marker stands for one step. None of them may exist, so the refusal came before
    // preinstall and execution.
    EXPECT_FALSE(r.has("evil.ran")) << "the user's program ran";
    EXPECT_FALSE(r.has("pre.ran")) << "the pre-install step ran";
    EXPECT_FALSE(r.has("upd.ran")) << "the execution plug-in ran";
}

// A package naming USB_NIC in its config.xml: the interactive update enables the link before
// the inventory, and the dispatcher disables it again after the update.
TEST(InteractiveLinkSession, LinkEnabledBeforeTheInventoryAndRestoredByTheDispatcher) {
    // The BMC script sets the USB NIC status, enable and disable results. Its calls are recorded
    // in bmc.calls.
    Sandbox sandbox =
        interactive_sandbox("interactive_link_session", "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0\n");
    sandbox.input("yes\n");
    SilentPackage package;
    // The same encoding as write_utf16_file (FF FE, then each byte followed by a zero), built
    // inline.
    std::string config = "\xFF\xFE";
    for (char c : std::string("<Config>USB_NIC</Config>")) {
        config += c;
        config += '\0';
    }
    package.extra_files["config.xml"] = config;
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), package).string()});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    // The BMC saw status, then enable, then disable in this order. The support log check below
    // places enable before the inventory and disable after the update.
    EXPECT_EQ(
        missing_in_order(r.file("bmc.calls"), {"usbnic_status 0\n", "usbnic_enable rc=0\n", "usbnic_disable rc=0\n"}),
        "")
        << r.file("bmc.calls");
    EXPECT_EQ(
        missing_in_order(r.log(kSupportLog), {"begin_usbnic_session() entry", "Collecting inventory...",
                                              "Executing update...", "end_usbnic_session() entry",
                                              "restore: usbnic_disable() rc=0", "launch_start_screen_cli() - End"}),
        "")
        << r.log(kSupportLog);
}

// An interactive update run as a script's background command (its answers from a file): the
// interrupt that the shell ignores stays ignored, in the front end and in the plug-in that its
// action runner starts, so a Ctrl-C at the terminal (the update plug-in sends it to the front
// end and to its own group) changes nothing.
TEST(InteractiveCallerIgnoredInterrupt, StaysIgnoredByTheActionRunnerAndItsPlugIn) {
    // The answers come from the sandbox input, which the shell command below passes on to the
    // background command.
    Sandbox sandbox = interactive_sandbox("interactive_background_ctrl_c");
    sandbox.input("yes\n");
    SilentPackage package;
    package.update_extra =
        "kill -s INT $(cat /var/log/orvane/updatepackage/.lock)\nkill -s INT -- -$$\n"
        "echo survived > /opt/upd.answer";
    // Copies the answer file out so r.file can read it. A missing file does not fail post, only
    // the check below.
    sandbox.post("cp /opt/upd.answer \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    const std::filesystem::path file = build_silent_package(sandbox.work(), package);
    // $0 is the package path. A non-interactive shell gives an asynchronous command /dev/null as
    // input and ignores SIGINT for it. "exec 3<&0" saves the real input so "<&3" brings the
    // answers back, while the ignored interrupt stays. "wait $!" returns the package's status.
    SandboxResult r = sandbox.run({"/bin/sh", "-c", "exec 3<&0; \"$0\" <&3 & wait $!", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    // The plug-in sent INT to the lock file's process and to its own process group. Reaching the
    // echo shows neither stopped it.
    EXPECT_EQ(r.file("upd.answer"), "survived\n");
    EXPECT_NE(r.stdout_text.find("The update completed successfully"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = 0\n"), std::string::npos)
        << r.log(kPackageLog);
}

// An exception thrown in the action's thread (here in the inventory) reaches the end of the run
// like one of the main thread: the run fails through its end, and the link this run switched on
// is switched off there.
TEST(InteractiveLinkSession, ExceptionInTheActionsThreadEndsTheRunThroughItsEnd) {
    // "throw=generate_smbios_inventory" makes that BMC call throw std::bad_alloc during the
    // inventory, as the expected bmc.calls line shows.
    Sandbox sandbox = interactive_sandbox("interactive_escaped_exception",
                                          "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0\n"
                                          "throw=generate_smbios_inventory\n");
    sandbox.input("yes\n");
    SilentPackage package;
    package.extra_files["config.xml"] = usb_nic_config_xml();
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), package).string()});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    // The link is switched on, the inventory call throws, and the link is switched off again at
    // the end of the run, in this order.
    EXPECT_EQ(missing_in_order(r.file("bmc.calls"),
                               {"usbnic_enable rc=0\n", "generate_smbios_inventory throws std::bad_alloc\n",
                                "usbnic_switch_off_if_switched_on rc=0\n"}),
              "")
        << r.file("bmc.calls");
    EXPECT_EQ(missing_in_order(r.log(kSupportLog), {"Collecting inventory...",
                                                    "Update Package stopped by an unexpected error: std::bad_alloc",
                                                    "Exit Code = 1 (Failure)"}),
              "")
        << r.log(kSupportLog);
    // Cleanup holds on the exception path too: only ./vk-cwd remains and the lock file is gone.
    EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"});
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

// A TERM while a question waits for its answer: the run ends by the signal, through its end,
// and does not say that no answer was read (the input did not end). The answers come through
// a FIFO that stays open; the signal is sent once the console shows the question.
TEST(InteractiveQuestionSignal, TermAtAQuestionEndsTheRunWithoutClaimingNoAnswer) {
    // One question to wait at. answers is written into the FIFO before the run, and executed says
    // whether the execution plug-in must have run by then.
    struct Case {
        const char* name;
        SilentPackage package;
        const char* answers;   // written before the run starts
        const char* question;  // the console text that the signal waits for
        bool executed;
    };
    // A required reboot makes the reboot question follow a "yes" to the update.
    SilentPackage reboot = package([](SilentPackage& p) { p.kev_reboot_required = true; });
    // With no answers, "continue" stops at the first question. "reboot" answers yes and then waits
    // at the reboot question, after the update ran.
    const Case cases[] = {
        {"continue", package(), "", "Continue? Y/N", false},
        {"reboot", reboot, "yes\n", "Would you like to reboot", true},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = interactive_sandbox(std::string("interactive_term_at_") + c.name);
        const std::filesystem::path pkg = build_silent_package(sandbox.work(), c.package);
        // "exec 3<>" opens the FIFO for reading and writing, so the open does not block. The shell
        // keeps a writer open, so the package never sees end of input. The loop polls the console
        // file until the question appears, then sends TERM. cat copies the console into
        // stdout_text.
        const std::string script =
            "mkfifo /opt/answers && exec 3<>/opt/answers && printf \"$1\" >&3\n"
            "\"$0\" <&3 >/opt/console 2>&1 &\n"
            "until grep -q \"$2\" /opt/console 2>/dev/null; do sleep 0.05; done\n"
            "kill -TERM $!\n"
            "wait $!; status=$?\n"
            "cat /opt/console\n"
            "exit $status\n";
        // $0 is the package, $1 the answers (used as a printf format, so "\n" becomes a line feed)
        // and $2 the question to wait for.
        SandboxResult r = sandbox.run({"/bin/sh", "-c", script, pkg.string(), c.answers, c.question});
        // The run ends by the signal, and the script exits with the status that wait gave: 128
        // plus the TERM number.
        EXPECT_EQ(r.exit_code, 128 + SIGTERM) << c.name << ": " << r.stdout_text;
        EXPECT_NE(r.stdout_text.find(c.question), std::string::npos) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("No answer was read"), std::string::npos) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("Invalid input."), std::string::npos) << c.name << ": " << r.stdout_text;
        const std::vector<std::string> opt = r.opt_entries();
        // The execution marker is present only in the reboot case, where yes was answered before
        // the signal.
        EXPECT_EQ(std::count(opt.begin(), opt.end(), kExecutionMarker) == 1, c.executed) << c.name;
        // No reboot is started, even when the signal comes at the reboot question.
        EXPECT_TRUE(r.fake_calls("systemctl").empty()) << c.name;
        EXPECT_NE(r.log(kSupportLog).find("Update Package stopped by signal 15"), std::string::npos) << c.name;
        EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"}) << c.name << ": " << r.file("tmp.list");
        EXPECT_FALSE(r.has("logs/updatepackage/.lock")) << c.name;
    }
}

}  // namespace
}  // namespace vk::test
