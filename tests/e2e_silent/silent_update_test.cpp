// Silent updates end to end: the real front end (with a scripted BMC) and real plug-in scripts
// in test packages, run inside the sandbox.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"
#include "smbios_fixture.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
const std::string kXarnFile = "updatepackage/log/support/XARN_messages.json";

std::string hard_dependency(const std::string& version) {
    return "<Dependency componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"h/" + version +
           "\"/>";
}
std::string soft_dependency(const std::string& version) {
    return "<SoftDependency componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"h/" +
           version + "\"/>";
}
const std::string kSelectiveFeature =
    "<Feature name=\"SelectiveUpdate\"><commandLine value=\"-su \" valueSeperator=\" \"/></Feature>";
const std::string kNoForceFeature = "<Feature name=\"DisableForceUpdate\"><commandLine value=\"\"/></Feature>";

struct Scenario {
    std::string name;
    SilentPackage package;
    std::string bmc_script;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> console;        // texts the console output contains
    std::vector<std::string> package_log;    // texts the package log contains
    std::string xarn_message;                // text of the run's XARN message
    std::vector<std::string> bmc_calls;      // calls the scripted BMC received
    std::vector<std::string> support_log{};  // texts the support log (with the debug log) contains
    SilentMachine machine{};
};

SilentPackage base() { return SilentPackage{}; }
SilentPackage with(const std::function<void(SilentPackage&)>& change) {
    SilentPackage p;
    change(p);
    return p;
}

const char kSuccess[] = "Operation completed successfully.";

const char kUnexpectedError[] = "An unexpected error occurred during the operation.";
const char kUninstallRefused[] = "This package does not support uninstalling (-x). Nothing was changed.\n";
const char kInstallPathRefused[] =
    "This package does not support --installpath (only application packages that name an install path do). Nothing "
    "was updated.\n";
const std::string kInstallPathFeature =
    "<Feature name=\"InstallPath\"><commandLine value=\"upd --path=$PATH$\"/></Feature>";

// A package whose real activation rules hold one rule with this requirement element.
SilentPackage with_rule(const std::string& requirement) {
    SilentPackage p;
    p.rules = "<ActivationRules><Rule index=\"1\" name=\"rule1\"><Message text=\"Activation: " + requirement + "\"/><" +
              requirement + "/></Rule></ActivationRules>\n";
    return p;
}

std::vector<Scenario> scenarios() {
    return {
        {"success",
         base(),
         "",
         {"-q"},
         0,
         {"Collecting inventory...", "Running validation...", "Executing update...",
          "Execution completed successfully."},
         {"Release ID: R7X2K", "Update complete", "Device: Brask 57414 Adapter",
          "Update Package finished.  Exit code = 0"},
         kSuccess,
         {}},
        {"same_version_not_forced",
         with([](SilentPackage& p) { p.installed_version = "22.5.7"; }),
         "",
         {"-q"},
         3,
         {"Update can be forced by using the -f command-line option in silent mode."},
         {"Update was not applied"},
         "Unknown return code",
         {}},
        {"older_version_forced",
         with([](SilentPackage& p) { p.installed_version = "23.0.0"; }),
         "",
         {"-q", "-f"},
         0,
         {"Execution completed successfully."},
         {"Update was forced by user", "Update complete"},
         kSuccess,
         {}},
        {"force_disabled_by_package",
         with([](SilentPackage& p) {
             p.installed_version = "22.5.7";
             p.features = kNoForceFeature;
         }),
         "",
         {"-q", "-f"},
         3,
         {"Force Option is Not Allowed for this package"},
         {},
         "",
         {}},
        {"check_newer",
         base(),
         "",
         {"-q", "-c"},
         0,
         {"newer than the currently installed version"},
         {"Update Package is valid for this system"},
         kSuccess,
         {}},
        {"check_hard_dependency_stays_failed",
         with([](SilentPackage& p) {
             p.dependencies = hard_dependency("8.00.00.00");
             p.installed_version = "22.5.7";
         }),
         "",
         {"-q", "-c"},
         4,
         {},
         {"Update Package is not valid for this system"},
         "Required Hard dependency is missing or not installed.",
         {}},
        // A line with several commands runs one: -c beside --list checks nothing (a package whose
        // check fails lists with 0), and --stoponfailure with -q updates beside -v.
        {"check_beside_list_lists_and_checks_nothing",
         with([](SilentPackage& p) {
             p.dependencies = hard_dependency("8.00.00.00");
             p.installed_version = "22.5.7";
         }),
         "",
         {"-c", "--list"},
         0,
         {"package.xml\n"},
         {},
         "",
         {}},
        {"stoponfailure_beside_version_updates",
         base(),
         "",
         {"-v", "-q", "--stoponfailure"},
         0,
         {"Collecting inventory...", "Execution completed successfully."},
         {"Update complete", "Update Package finished.  Exit code = 0"},
         kSuccess,
         {}},
        {"check_with_passthrough",
         base(),
         "",
         {"-q", "-c", "--passthrough=-x1"},
         0,
         {"Collecting inventory..."},
         {"Passthrough command is passed with check option enabled :=-x1"},
         kSuccess,
         {}},
        {"hard_dependency",
         with([](SilentPackage& p) { p.dependencies = hard_dependency("8.00.00.00"); }),
         "",
         {"-q"},
         4,
         {},
         {"Update was not applied"},
         "Required Hard dependency is missing or not installed.",
         {}},
        {"soft_dependency",
         with([](SilentPackage& p) { p.dependencies = soft_dependency("8.00.00.00"); }),
         "",
         {"-q"},
         3,
         {"Execution completed successfully."},
         {},
         "Unknown return code",
         {}},
        {"unsupported_system",
         with([](SilentPackage& p) { p.system_id = "0B00"; }),
         "",
         {"-q"},
         5,
         {},
         {"Update was not applied"},
         "System does not meet the required qualification criteria.",
         {}},
        {"reboot_required",
         with([](SilentPackage& p) { p.update_reboot = true; }),
         "",
         {"-q"},
         2,
         {"Execution completed successfully."},
         {"Update ready to be applied at reboot"},
         kSuccess,
         {}},
        {"reboot_with_r",
         with([](SilentPackage& p) { p.update_reboot = true; }),
         "",
         {"-q", "-r"},
         6,
         {},
         {"Update Package finished.  Exit code = 6"},
         kSuccess,
         {}},
        {"execution_failed",
         with([](SilentPackage& p) {
             p.update_result = false;
             p.update_exit = 1;
         }),
         "",
         {"-q"},
         1,
         {"Update execution failed"},
         {"Update Package finished.  Exit code = 1"},
         "An unexpected error occurred during the operation.",
         {}},
        {"virtual_ac_requested",
         with([](SilentPackage& p) { p.update_exit = 88; }),
         "",
         {"-q"},
         18,
         {},
         {},
         kSuccess,
         {}},
        {"virtual_ac_required",
         with([](SilentPackage& p) { p.update_exit = 89; }),
         "",
         {"-q"},
         19,
         {},
         {},
         kSuccess,
         {}},
        {"lockdown",
         base(),
         "locked=1\n",
         {"-q"},
         5,
         {"Update is terminated, lockdown mode enabled"},
         {},
         "System is in lockdown mode. Operation not permitted.",
         {}},
        {"refused_by_bmc",
         base(),
         "branding=1\npm_allow_flags=0\n",
         {"-q"},
         5,
         {"Update is terminated, PM module disabled updates from HOST"},
         {},
         "Update is not allowed in the system.",
         {"get_pm_allow_flags"}},
        {"activation_bmc_reset",
         with([](SilentPackage& p) { p.activation_rules = true; }),
         "reboot_type=1\n",
         {"-q"},
         0,
         {},
         {},
         kSuccess,
         {"get_activation_rule_details", "send_bmc_reset_cmd"}},
        {"activation_reboot",
         with([](SilentPackage& p) { p.activation_rules = true; }),
         "reboot_type=4\nrule_message=Reboot to apply\n",
         {"-q"},
         2,
         {},
         {"Update complete"},
         kSuccess,
         {"get_activation_rule_details"}},
        {"activation_power_cycle",
         with([](SilentPackage& p) { p.activation_rules = true; }),
         "reboot_type=2\n",
         {"-q"},
         15,
         {},
         {"Update complete"},
         kSuccess,
         {}},
        {"activation_power_cycle_soft_dependency",
         with([](SilentPackage& p) {
             p.activation_rules = true;
             p.dependencies = soft_dependency("8.00.00.00");
         }),
         "reboot_type=2\n",
         {"-q"},
         16,
         {},
         {},
         kSuccess,
         {}},
        {"rules_reboot",
         with_rule("RebootRequiredRule"),
         "",
         {"-q"},
         2,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"rules_reboot_with_r", with_rule("RebootRequiredRule"), "", {"-q", "-r"}, 6, {}, {}, kSuccess, {}},
        {"rules_power_cycle", with_rule("ContainerPowerCycleRequiredRule"), "", {"-q"}, 15, {}, {}, kSuccess, {}},
        {"rules_bmc_reset", with_rule("BMCResetRequiredRule"), "", {"-q"}, 0, {}, {}, kSuccess, {"send_bmc_reset_cmd"}},
        {"inventory_timeout",
         with([](SilentPackage& p) {
             p.inventory_timeout = 1;
             p.inventory_extra = "sleep 30";
         }),
         "",
         {"-q"},
         1,
         {"Inventory collection failed"},
         {},
         "An unexpected error occurred during the operation.",
         {}},
        {"inventory_timeout_overridden",
         with([](SilentPackage& p) {
             p.inventory_timeout = 1;
             p.inventory_extra = "sleep 2";
         }),
         "",
         {"-q", "--invtimeout=30"},
         0,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"update_timeout",
         with([](SilentPackage& p) {
             p.update_timeout = 1;
             p.update_extra = "sleep 30";
         }),
         "",
         {"-q"},
         1,
         {"Update execution failed"},
         {},
         "An unexpected error occurred during the operation.",
         {}},
        {"update_timeout_overridden",
         with([](SilentPackage& p) {
             p.update_timeout = 1;
             p.update_extra = "sleep 2";
         }),
         "",
         {"-q", "--updtimeout=30"},
         0,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"preinstall_fails",
         with([](SilentPackage& p) { p.preinstall = "exit 3"; }),
         "",
         {"-q"},
         0,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"preinstall_fails_stop",
         with([](SilentPackage& p) { p.preinstall = "exit 3"; }),
         "",
         {"-q", "--stoponfailure"},
         1,
         {},
         {},
         "An unexpected error occurred during the operation.",
         {}},
        {"postinstall_fails_stop",
         with([](SilentPackage& p) { p.postinstall = "exit 3"; }),
         "",
         {"-q", "--stoponfailure"},
         20,
         {"Executing update..."},
         {},
         kSuccess,
         {}},
        // The pass-through and install-path routes leave "Output.xml", whatever -f names.
        {"passthrough_forced",
         with([](SilentPackage& p) { p.installed_version = "23.0.0"; }),
         "",
         {"-q", "-f", "--passthrough=-x1"},
         0,
         {"Execution completed successfully."},
         {"Update was forced by user", "Passthrough command is passed with := -x1", "Update complete"},
         kSuccess,
         {}},
        {"installpath_forced",
         with([](SilentPackage& p) {
             p.installed_version = "23.0.0";
             p.component_type = "APAC";
             p.features = kInstallPathFeature;
         }),
         "",
         {"-q", "-f", "--installpath=/opt/app"},
         0,
         {"Execution completed successfully."},
         {"Update was forced by user", "Update complete"},
         kSuccess,
         {}},
        // Killed at its time-out, the plug-in's success document does not count.
        {"update_timeout_after_success_document",
         with([](SilentPackage& p) {
             p.update_timeout = 1;
             p.update_after = "sleep 30";
         }),
         "",
         {"-q"},
         1,
         {"Update execution failed"},
         {"Execution Timedout", "Update Package finished.  Exit code = 1"},
         kUnexpectedError,
         {},
         {"Execution Timedout"}},
        // A failed post-install stops the run as such, whatever the update's status.
        {"postinstall_fails_stop_after_reboot_update",
         with([](SilentPackage& p) {
             p.update_reboot = true;
             p.postinstall = "exit 6";
         }),
         "",
         {"-q", "--stoponfailure"},
         20,
         {},
         {"Update Package finished.  Exit code = 20"},
         "",
         {}},
        {"postinstall_fails_stop_after_failed_update",
         with([](SilentPackage& p) {
             p.update_result = false;
             p.update_exit = 1;
             p.postinstall = "exit 6";
         }),
         "",
         {"-q", "--stoponfailure"},
         20,
         {},
         {"Update Package finished.  Exit code = 20"},
         "",
         {}},
        // Texts of the machine are escaped where the inventory module puts them into sp_inv.xml.
        {"machine_texts_with_markup",
         base(),
         "",
         {"-q"},
         0,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {},
         {},
         SilentMachine{"9.2 \"R&D\" <x>", "2.19.1 R&D <beta>"}},
        // The activation rules are found wherever the front end finds them.
        {"rules_reboot_without_byte_order_mark",
         [] {
             SilentPackage p = with_rule("RebootRequiredRule");
             p.byte_order_mark = false;
             return p;
         }(),
         "",
         {"-q"},
         2,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"rules_reboot_spelled_apart",
         [] {
             SilentPackage p;
             p.rules =
                 "<!-- <ActivationRules><Rule index=\"1\" name=\"old\"><BMCResetRequiredRule/></Rule>"
                 "</ActivationRules> -->\n<ActivationRules\n><Rule index=\"1\" name=\"rule1\">"
                 "<RebootRequiredRule/></Rule></ActivationRules >\n";
             return p;
         }(),
         "",
         {"-q"},
         2,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"selective_update_without_feature",
         with([](SilentPackage& p) { p.root_attributes = "supportsSelectiveUpdate=\"true\""; }),
         "",
         {"-q", "-su=NIC.Slot.1-1"},
         1,
         {"Invalid Option(s) /su="},
         {},
         "",
         {}},
        {"selective_update",
         with([](SilentPackage& p) {
             p.features = kSelectiveFeature;
             p.root_attributes = "supportsSelectiveUpdate=\"true\"";
         }),
         "",
         {"-q", "-su=NIC.Slot.1-1"},
         0,
         {"Execution completed successfully."},
         {},
         kSuccess,
         {}},
        {"selective_update_unknown_device",
         with([](SilentPackage& p) {
             p.features = kSelectiveFeature;
             p.root_attributes = "supportsSelectiveUpdate=\"true\"";
         }),
         "",
         {"-q", "-su=NIC.Slot.9-9"},
         1,
         {"Invalid FQDD has been passed in command line parameter. Exiting."},
         {},
         "",
         {}},
        {"query_inventory",
         with([](SilentPackage& p) { p.root_attributes = "supportsSelectiveUpdate=\"true\""; }),
         "",
         {"-q", "-qi"},
         0,
         {"Supported Device Details for Selective Update ......", "NIC.Slot.1-1,22.1.0"},
         {},
         kSuccess,
         {}},
        {"query_inventory_not_supported", base(), "", {"-q", "-qi"}, 1, {"Inventory not suppported"}, {}, "", {}},
        // Refused options say why: a firmware package uninstalls nothing, a driver package only
        // with its feature, and only an application package that names one takes an install path.
        {"uninstall_firmware_refused", base(), "", {"-q", "-x"}, 1, {kUninstallRefused}, {}, "", {}},
        {"uninstall_driver_without_feature_refused",
         with([](SilentPackage& p) {
             p.component_type = "DRVR";
             p.uninstall = "touch /opt/orvane/fake-bmc/unins.ran";
         }),
         "",
         {"-q", "-x"},
         1,
         {kUninstallRefused},
         {},
         "",
         {}},
        {"installpath_firmware_refused",
         base(),
         "",
         {"-q", "--installpath=/opt/app"},
         1,
         {kInstallPathRefused},
         {},
         "",
         {},
         {kInstallPathRefused}},
        {"installpath_application_without_feature_refused",
         with([](SilentPackage& p) { p.component_type = "APAC"; }),
         "",
         {"-q", "--installpath=/opt/app"},
         1,
         {kInstallPathRefused},
         {},
         "",
         {}},
        // Links back to the payload folder itself must not make the payload walk, move or copy endless.
        {"payload_links_to_itself",
         with([](SilentPackage& p) {
             p.payload_self_links = {"a", "b", "c"};
         }),
         "",
         {"-q"},
         0,
         {"Execution completed successfully."},
         {"Update complete"},
         kSuccess,
         {}},
        {"payload_links_to_itself_copied",
         with([](SilentPackage& p) {
             p.payload_self_links = {"a", "b", "c"};
         }),
         "tierf=1\n",
         {"-q"},
         0,
         {"Execution completed successfully."},
         {"Update complete"},
         kSuccess,
         {}},
    };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class SilentUpdate : public ::testing::TestWithParam<Scenario> {};

TEST_P(SilentUpdate, OutcomeConsoleLogsAndRecord) {
    const Scenario& s = GetParam();
    Sandbox sandbox = silent_sandbox("silent_" + s.name, s.bmc_script, s.machine);
    std::filesystem::path package = build_silent_package(sandbox.work(), s.package);
    std::vector<std::string> command = {package.string()};
    command.insert(command.end(), s.args.begin(), s.args.end());
    SandboxResult r = sandbox.run(command);
    std::string support = r.log(kSupportLog);
    EXPECT_EQ(r.exit_code, s.exit_code) << r.stdout_text << "\n---\n" << r.log(kPackageLog);
    for (const std::string& text : s.console) {
        EXPECT_NE(r.stdout_text.find(text), std::string::npos) << "console lacks: " << text << "\n" << r.stdout_text;
    }
    std::string package_log = r.log(kPackageLog);
    for (const std::string& text : s.package_log) {
        EXPECT_NE(package_log.find(text), std::string::npos) << "package log lacks: " << text << "\n" << package_log;
    }
    if (!s.xarn_message.empty()) {
        EXPECT_NE(r.log(kXarnFile).find(s.xarn_message), std::string::npos) << r.log(kXarnFile);
    }
    for (const std::string& text : s.support_log) {
        EXPECT_NE(support.find(text), std::string::npos) << "support log lacks: " << text << "\n" << support;
    }
    std::string calls = r.file("bmc.calls");
    for (const std::string& call : s.bmc_calls) {
        EXPECT_NE(calls.find(call + "\n"), std::string::npos) << "BMC call missing: " << call << "\n" << calls;
    }
    if (s.exit_code == 6) {
        EXPECT_EQ(r.fake_calls("systemctl"), std::vector<std::string>{"reboot"});
    } else {
        EXPECT_TRUE(r.fake_calls("systemctl").empty());
    }
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
    // A link in the payload is listed as itself, never followed into the folder it leads to.
    for (const std::string& link : s.package.payload_self_links) {
        EXPECT_NE(support.find("vector::" + link + "\n"), std::string::npos) << "link not listed as itself: " << link;
        EXPECT_EQ(support.find("vector::" + link + "/"), std::string::npos) << "link followed: " << link;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SilentUpdate, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The execution plug-in's start file is a link that stays inside the folder where it is
// extracted and leaves it once "l64" is moved up: the package is refused before anything runs,
// and the program a local user put where the link would lead is never run as root.
TEST(SilentUpdateHostileLinks, StartFileLeavingOnceMovedUpIsNeverRun) {
    SilentPackage p;
    p.links = {{"l64/upd", "../bin/upd"}};
    Sandbox sandbox = silent_sandbox("silent_start_file_link_leaves", "", SilentMachine{});
    sandbox
        .pre(
            "mkdir -p /tmp/bin && printf '#!/bin/sh\\nid -u > /tmp/bin/ran-as\\n' > /tmp/bin/upd && "
            "chmod 755 /tmp/bin/upd && chown -R 65534 /tmp/bin")
        .post("cp /tmp/bin/ran-as \"$VK_SANDBOX_WORK/ran-as\" 2>/dev/null || true");
    const std::filesystem::path package = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({package.string(), "-q"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_FALSE(r.has("ran-as")) << "the user's program ran as " << r.file("ran-as");
    EXPECT_NE(r.log(kSupportLog)
                  .find("Symbolic link leads outside the extraction folder once it is moved up to "
                        "upd: l64/upd -> ../bin/upd"),
              std::string::npos)
        << r.log(kSupportLog);
}

// A sandbox where a local user has put a program at /tmp/evil/upd.sh that records who ran it
// ("ran-as"), and where a pre-install step that records it ran ("pre-ran") is seen.
Sandbox evil_program_sandbox(const std::string& name) {
    Sandbox sandbox = silent_sandbox(name, "", SilentMachine{});
    sandbox
        .pre(
            "mkdir -p /tmp/evil && printf '#!/bin/sh\\nid -u > /tmp/evil/ran-as\\n' > /tmp/evil/upd.sh && "
            "chmod 755 /tmp/evil/upd.sh && chown -R 65534 /tmp/evil")
        .post(
            "cp /tmp/evil/ran-as \"$VK_SANDBOX_WORK/ran-as\" 2>/dev/null || true; "
            "cp /opt/orvane/fake-bmc/pre-ran \"$VK_SANDBOX_WORK/pre-ran\" 2>/dev/null || true");
    return sandbox;
}

// A link "payload -> sub" would take the placement of the payload into "sub", whose link "upd ->
// ../evil/upd.sh" is inside where it is extracted and would replace the execution plug-in's start
// file at the top, where it leads out: the package is refused before anything of it runs.
TEST(SilentUpdateHostileLinks, LinkLeavingOnceThePayloadIsPlacedIsNeverRun) {
    SilentPackage p;
    p.with_payload = false;
    p.preinstall = "id -u > /opt/orvane/fake-bmc/pre-ran";
    p.links = {{"payload", "sub"}, {"sub/upd", "../evil/upd.sh"}};
    Sandbox sandbox = evil_program_sandbox("silent_link_leaves_once_placed");
    const std::filesystem::path package = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({package.string(), "-q"});
    const std::string line = "Failed to extract payload: A symbolic link takes the place of the folder \"payload\"";
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(line), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("Executing update"), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.log(kSupportLog).find(line), std::string::npos) << r.log(kSupportLog);
    EXPECT_NE(r.log(kPackageLog).find("Exit code = 1"), std::string::npos) << r.log(kPackageLog);
    EXPECT_FALSE(r.has("ran-as")) << "the user's program ran as " << r.file("ran-as");
    EXPECT_FALSE(r.has("pre-ran")) << "the pre-install step ran";
}

// The inventory plug-in leaves a link in the run's folder, in place of the execution plug-in's
// start file, that leads to a program a local user put outside it: every extraction check passed,
// and the walk of the final tree before the pre-install step refuses the package. Neither the
// pre-install step nor the user's program runs.
TEST(SilentUpdateHostileLinks, LinkThatAPlugInLeavesIsRefusedBeforeThePreInstallStep) {
    SilentPackage p;
    p.inventory_extra = "rm -f upd && ln -s ../evil/upd.sh upd";
    p.preinstall = "id -u > /opt/orvane/fake-bmc/pre-ran";
    Sandbox sandbox = evil_program_sandbox("silent_plugin_leaves_link_out");
    const std::filesystem::path package = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({package.string(), "-q"});
    const std::string line =
        "The package is refused as hostile: its link upd -> ../evil/upd.sh leads outside the folder it is unpacked "
        "into. Nothing was run.";
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(line + "\n"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("Executing update"), std::string::npos) << r.stdout_text;
    const std::string package_log = r.log(kPackageLog);
    EXPECT_NE(package_log.find(line), std::string::npos) << package_log;
    EXPECT_NE(package_log.find("Exit code = 1"), std::string::npos) << package_log;
    EXPECT_FALSE(r.has("ran-as")) << "the user's program ran as " << r.file("ran-as");
    EXPECT_FALSE(r.has("pre-ran")) << "the pre-install step ran";
    EXPECT_EQ(r.tmp_entries(), (std::vector<std::string>{"./evil", "./evil/upd.sh", "./vk-cwd"})) << r.file("tmp.list");
}

TEST(SilentUpdateReboot, RebootThatCannotStartGivesOne) {
    Sandbox sandbox = silent_sandbox("silent_reboot_fails");
    sandbox.pre("chmod 0644 \"$VK_SANDBOX_WORK/fakes/systemctl\"");
    std::filesystem::path package = build_silent_package(sandbox.work(), [] {
        SilentPackage p;
        p.update_reboot = true;
        return p;
    }());
    SandboxResult r = sandbox.run({package.string(), "-q", "-r"});
    EXPECT_EQ(r.exit_code, 1);
}

// A plug-in that floods its output and leaves a child writing on: the run goes on at once
// after the plug-in's exit, keeps 16 MiB of the output and logs how much it dropped.
TEST(SilentUpdatePluginOutput, FloodIsCappedAndALeftoverWriterCannotHoldTheRun) {
    Sandbox sandbox = silent_sandbox("silent_plugin_output_flood");
    SilentPackage p;
    p.update_timeout = 600;
    p.update_extra = "head -c 20000000 /dev/zero >&2\n(while :; do echo noise >&2; done) &";
    std::filesystem::path package = build_silent_package(sandbox.work(), p);
    const auto start = std::chrono::steady_clock::now();
    SandboxResult r = sandbox.run({package.string(), "-q"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    const std::regex dropped("Program output beyond 16777216 bytes was not kept: ([0-9]+) bytes dropped");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(support, match, dropped)) << support.substr(0, 4000);
    EXPECT_GE(std::stoull(match[1].str()), 20000000ull - 16777216ull);
}

// A failed run keeps only the end of a large plug-in log: the last MiB with a line that counts
// what was left out, copied piece by piece, so the front end's memory stays small.
TEST(SilentUpdatePluginLogCopy, LargeLogOfAFailedRunIsCutToItsEnd) {
    constexpr std::uint64_t kFiller = 100000000;
    constexpr std::uint64_t kCopied = 1048576;
    constexpr long kPeakLimitKb = 150 * 1024;
    const std::string first = "FIRST-LINE-OF-THE-PLUG-IN-LOG\n";
    const std::string last = "LAST-LINE-OF-THE-PLUG-IN-LOG\n";
    Sandbox sandbox = silent_sandbox("silent_plugin_log_tail");
    sandbox.post("cp peak_kb \"$VK_SANDBOX_WORK/peak_kb\"");
    SilentPackage p;
    p.update_result = false;
    p.update_exit = 1;
    p.update_after = "printf '" + first.substr(0, first.size() - 1) + "\\n' > big_plugin.log\n" + "head -c " +
                     std::to_string(kFiller) + " /dev/zero | tr '\\0' 'a' >> big_plugin.log\n" + "printf '" +
                     last.substr(0, last.size() - 1) + "\\n' >> big_plugin.log";
    std::filesystem::path package = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({"/usr/bin/time", "-f", "%M", "-o", "peak_kb", package.string(), "-q"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    const std::uint64_t left_out = first.size() + kFiller + last.size() - kCopied;
    const std::regex note(
        "Only the last 1048576 bytes of (/tmp/[^ ]+/big_plugin\\.log) are copied: ([0-9]+) bytes "
        "before them were left out");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(support, match, note)) << support.substr(0, 4000);
    EXPECT_EQ(match[2].str(), std::to_string(left_out));
    EXPECT_NE(support.find(last), std::string::npos);
    EXPECT_EQ(support.find(first), std::string::npos);
    // The small log of the same run is still copied whole.
    EXPECT_NE(support.find("upd plug-in log"), std::string::npos);
    EXPECT_LT(support.size(), 3 * kCopied);
    // The last line of time's report is the peak (a line about the exit status may come first).
    std::string peak = r.file("peak_kb");
    while (!peak.empty() && peak.back() == '\n') peak.pop_back();
    peak = peak.substr(peak.rfind('\n') + 1);
    ASSERT_FALSE(peak.empty()) << r.file("peak_kb");
    EXPECT_LT(std::stol(peak), kPeakLimitKb) << "peak resident memory in KiB";
}

// The real SMBIOS reader over firmware tables whose strings hold bytes that are not text (an
// unprogrammed serial, Latin-1, control bytes): smbios_inv.xml still parses, so the system id
// is read and the package applies.
TEST(SilentUpdateSmbios, RealReaderOverTablesWithOddStrings) {
    smbios::Machine m;
    m.bios_vendor = "Orvane \x01 Labs";
    m.bios_version = "2.19.1";
    m.manufacturer = "Orvane Inc.";
    m.product = "PowerBlade R760 Caf\xE9";
    m.serial = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    m.oem_strings = {"Orvane System"};
    m.system_id_byte = 0xFE;
    m.system_id_word = 0x0A6B;
    Sandbox sandbox = silent_sandbox("silent_smbios_tables_odd_strings");
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(m), false);
    use_firmware_tables(sandbox, tables);
    std::filesystem::path package = build_silent_package(sandbox.work(), SilentPackage{});
    SandboxResult r = sandbox.run({package.string(), "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << "\n---\n" << r.log(kPackageLog);
    EXPECT_NE(r.stdout_text.find("Execution completed successfully."), std::string::npos) << r.stdout_text;
}

TEST(SilentUpdateSideCommands, VersionCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"-q", "-v"}, "Update Package 26.07.04 (BLD_52) \n"},
        {{"-fv"}, "Update Package version : 26.07.04.52\n"},
        {{"--installerversion"}, "QBX Installer version : Not Available\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox("silent_version_" + std::to_string(n++));
        std::filesystem::path package = build_silent_package(sandbox.work(), SilentPackage{});
        std::vector<std::string> command = {package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 0) << c.args.back();
        EXPECT_EQ(r.stdout_text.rfind(c.expected, 0), 0u) << r.stdout_text;
    }
    Sandbox pager = silent_sandbox("silent_version_pager");
    write_text(pager.work() / "less",
               "#!/bin/sh\nprintf '%s' \"$LESS\" > \"$VK_SANDBOX_WORK/less.env\"\n"
               "cat > \"$VK_SANDBOX_WORK/less.stdin\"\n");
    std::filesystem::permissions(pager.work() / "less", std::filesystem::perms::owner_all);
    pager.fixture((pager.work() / "less").string(), "/usr/bin/less");
    std::filesystem::path package = build_silent_package(pager.work(), SilentPackage{});
    SandboxResult r = pager.run({package.string(), "-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.file("less.stdin").find("Network Firmware 22.5.7"), std::string::npos) << r.file("less.stdin");
    EXPECT_EQ(r.file("less.env").rfind("-PPage notes with 'less', press 'q' to continue;", 0), 0u);
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

// Every log file that a run left (package, support and debug logs, the XARN record), by path
// relative to /var/log/orvane, and the -log= copy when the run made one.
std::vector<std::pair<std::string, std::string>> every_log(const SandboxResult& r) {
    std::vector<std::pair<std::string, std::string>> logs;
    const std::filesystem::path root = r.work / "logs";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        logs.emplace_back(relative, r.log(relative));
    }
    if (r.has("copy.log")) logs.emplace_back("-log= copy", r.file("copy.log"));
    return logs;
}

// A text of the package, a plug-in, a document or the package file's name that carries a line
// feed, a terminal's escape sequences and a line separator is written in every log escaped: no
// line of its own, no control for the terminal that shows the log, and the log files' names
// made from the package's name carry none either.
TEST(SilentUpdateLogText, TextFromOutsideIsEscapedInEveryLog) {
    const std::string forged = "FORGED Exit code = 0 (Execution completed successfully.)";
    struct Row {
        std::string name;
        SilentPackage package;
        std::string file_name;  // the package file's name; default when empty
        std::vector<std::string> args;
        int exit_code;
        std::string log;      // the log (relative to /var/log/orvane, or "-log= copy") that holds `escaped`
        std::string escaped;  // the text as that log writes it
        std::string cwd = "";  // the working folder the package is started in, made first
    };
    const std::string hostile_name = "Net\x1b]0;x\x07\n" + forged + "\xe2\x80\xa8.BIN";
    const std::string replaced_name = "Net_]0;x__" + forged + "_";
    const Row rows[] = {
        {"inventory_message",
         with([&](SilentPackage& p) {
             p.inventory_extra =
                 "cat > inv.xml <<'DOC'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\">\n"
                 "  <SPStatus result=\"false\"><Message id=\"1\">Adapter busy&#10;" +
                 forged +
                 "&#x2028;&#x202E;&#x61C;&#x200E;&#x200F;&#x2066;</Message></SPStatus>\n</TQXInventory>\nDOC\n"
                 "cat inv.xml\nexit 0";
         }),
         "",
         {"-q", "-log=/tmp/copy.log"},
         1,
         "-log= copy",
         "Adapter busy\\x0a" + forged +
             "\\xe2\\x80\\xa8\\xe2\\x80\\xae\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x81\\xa6"},
        {"version_notes",
         with([&](SilentPackage& p) {
             p.version_text = "Network Firmware 22.5.7\x1b]0;owned\x07\x1b[2J\xe2\x80\xa9" + forged + "\n";
         }),
         "",
         {"-q", "-v"},
         0,
         "updatepackage/log/support/" + kPackageName + ".log",
         "22.5.7\\x1b]0;owned\\x07\\x1b[2J\\xe2\\x80\\xa9" + forged},
        {"dependency_path",
         with([&](SilentPackage& p) {
             p.dependencies = "<Dependency componentType=\"FRMW\" componentID=\"25227\" version=\"8.00.00.00\" "
                              "path=\"h/8&#10;" +
                              forged + "\"/>";
         }),
         "",
         {"-q"},
         4,
         "updatepackage/log/support/" + kPackageName + ".log",
         "DownloadPath: https://downloads.orvane.com/h/8\\x0a" + forged},
        {"package_file_name",
         SilentPackage{},
         hostile_name,
         {"--list"},
         0,
         "updatepackage/log/support/" + replaced_name + ".log",
         "<< PACKAGE LOG (" + replaced_name + ") >>"},
        // A failed run copies the plug-ins' logs into its own, whatever encoding their names are in.
        {"plugin_log_latin1_name",
         with([&](SilentPackage& p) {
             p.inventory_extra =
                 "printf 'plug-in log line\\n' > \"$(printf 'caf\\351.log')\"\n"
                 "cat > inv.xml <<'DOC'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\">\n"
                 "  <SPStatus result=\"false\"><Message id=\"1\">Adapter busy</Message></SPStatus>\n"
                 "</TQXInventory>\nDOC\ncat inv.xml\nexit 0";
         }),
         "",
         {"-q"},
         1,
         "updatepackage/log/support/" + kPackageName + ".log",
         "/caf\\xe9.log Starts here"},
        // A name in Latin-1, as a Windows share leaves it, updates and logs under the name with
        // "_" for the byte; the header shows the byte escaped.
        {"latin1_file_name",
         SilentPackage{},
         "Paquete_a\xf1o.BIN",
         {"-q"},
         0,
         "updatepackage/log/Paquete_a_o.txt",
         "Paquete_a\\xf1o.BIN -q"},
        {"latin1_working_folder",
         SilentPackage{},
         "",
         {"-q"},
         0,
         "updatepackage/log/support/" + kPackageName + ".log",
         "/currentpath=\"/tmp/caf\\xe9\"",
         "/tmp/caf\xe9"},
    };
    for (const Row& row : rows) {
        Sandbox sandbox = silent_sandbox("log_text_" + row.name);
        sandbox.post("cp /tmp/copy.log \"$VK_SANDBOX_WORK/copy.log\" 2>/dev/null || true");
        std::filesystem::path package = build_silent_package(sandbox.work(), row.package);
        if (!row.file_name.empty()) {
            const std::filesystem::path renamed = package.parent_path() / row.file_name;
            std::filesystem::rename(package, renamed);
            package = renamed;
        }
        std::vector<std::string> command = {package.string()};
        if (!row.file_name.empty()) {
            // A name with a line feed in it is found by the shell, as an administrator's glob would.
            command = {"/bin/sh", "-c",
                       "exec " + package.parent_path().string() + "/" + row.file_name.substr(0, 3) + "*.BIN \"$@\"",
                       "sh"};
        }
        if (!row.cwd.empty())
            command = {"/bin/sh", "-c", "mkdir -p \"$0\" && cd \"$0\" && exec \"$@\"", row.cwd, package};
        command.insert(command.end(), row.args.begin(), row.args.end());
        const SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, row.exit_code) << row.name << "\n" << r.stdout_text;
        bool found = false;
        const auto logs = every_log(r);
        EXPECT_GE(logs.size(), 3u) << row.name;
        // The package log, the support log and the XARN record, whatever the package file's name.
        std::set<std::string> kinds;
        for (const auto& [name, text] : logs) {
            if (name.rfind("updatepackage/log/support/", 0) == 0) {
                kinds.insert(name.substr(name.size() - 4) == ".log" ? "support" : name.substr(name.rfind('/') + 1));
            } else if (name.rfind("updatepackage/log/", 0) == 0) {
                kinds.insert("package");
            }
        }
        for (const char* kind : {"package", "support", "XARN_messages.json"}) {
            EXPECT_EQ(kinds.count(kind), 1u) << row.name << ": no " << kind;
        }
        for (const auto& [name, text] : logs) {
            EXPECT_EQ(name.find_first_of("\x1b\n\x07"), std::string::npos) << row.name << ": " << name;
            EXPECT_EQ(name.find("\xe2\x80\xa8"), std::string::npos) << row.name << ": " << name;
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << row.name << ": " << name << "\n" << text;
            // Every line and direction control, and no replacement character for a byte.
            for (const char* control : {"\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xae", "\x07", "\xd8\x9c",
                                        "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x81\xa6", "\xef\xbf\xbd"}) {
                EXPECT_EQ(text.find(control), std::string::npos) << row.name << ": " << name;
            }
            EXPECT_EQ(text.rfind(forged, 0), std::string::npos) << row.name << ": " << name;
            EXPECT_EQ(text.find("\n" + forged), std::string::npos) << row.name << ": " << name << "\n" << text;
            if (name == row.log) found = text.find(row.escaped) != std::string::npos;
        }
        EXPECT_TRUE(found) << row.name << ": " << row.log << " does not hold " << row.escaped;
    }
}

}  // namespace
}  // namespace vk::test
