// The interactive update: a run without "-q" that names no side command.
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activationrule/activation_rule_flat.h"
#include "controller/cleanup.h"
#include "controller/payload_placement.h"
#include "controller/pre_install.h"
#include "controller/result_status.h"
#include "controller/rollback_decision.h"
#include "controller/tree_check.h"
#include "utility/console.h"
#include "view/console_dialogue.h"
#include "view/interactive_runner.h"
#include "view/refusal_lines.h"
#include "view/update_flows.h"
#include "view/update_steps.h"
#include "view/usbnic_session.h"
#include "view/version_cmd.h"
#include "vk_action_invoker/version_compare.h"
#include "vk_action_invoker/vk_validation_module.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The flow's name, handed to evaluate_activation_rules in outcome() as the caller of the
// activation rules.
constexpr char kFlow[] = "launch_start_screen_cli()";
// Printed and logged when validation fails and the validation module gave no message of its own.
constexpr OwnText kNotCompatible = "This Update Package is not compatible with your system configuration.";
// Printed by parse_invxml_and_print() before the confirmation. Where both could apply, this one is
// chosen over the reboot notice.
constexpr char kPowerCycleNotice[] = "\nPower Cycle Required for activating the updated firmware\n";
constexpr char kRebootNotice[] = "\nReboot Required for activating the updated firmware\n";

// State of one interactive run.
struct InteractiveRun {
    // A reference, so the CliOptions given to run_interactive_update must outlive the run.
    const CliOptions& options;
    // A member held by value and built from the const reference passed in, so the flow works on
    // its own copy of the loaded controller.
    SelfExtractableController controller;
    ActionInvoker invoker;
    // Starts as the default configuration and is replaced by read_flow_kevconfig once the
    // pre-install check passes. The uninstall, the deadlines and the update read it only after
    // that.
    KevConfig kev;
    // Stays kValidationValid until validate() runs. outcome() reads it to choose the
    // soft-dependency variants of the run codes.
    std::uint8_t validation_code = kValidationValid;
};

// Returns a reference. An empty list yields a static empty string, which lives for the whole
// program, so callers can append the result without checking for an empty list.
const std::string& first_display(const std::vector<Display>& displays) {
    static const std::string kEmpty;
    return displays.empty() ? kEmpty : displays.front().cdata;
}

// Devices, operating systems, fixes and device information each take only the first display of
// their list. The supported systems gather every display of every brand. For example, brands whose
// displays are "B", "A" and "A" give the lines "A" and "B".
std::string release_notes(const SelfExtractableController& controller) {
    const PackageXml& p = controller.package_xml;
    std::string text = kProductNotice;
    text += "\n\nRelease Title\n" + p.name;
    text += "\n\nRelease Date\n" + p.release_date;
    text += std::string("\n\nReboot Required\n") + (p.reboot_required ? "YES" : "NO");
    text += "\n\nDescription\n" + p.description;
    text += "\n\nSupported Device(s)\n";
    for (const SupportedDevice& device : p.supported_devices) text += first_display(device.displays) + "\n";
    text += "\n\nSupported Systems\n";
    std::set<std::string> systems;  // byte order, duplicates removed
    for (const Brand& brand : p.supported_systems) {
        for (const Display& display : brand.displays) systems.insert(display.cdata);
    }
    for (const std::string& system : systems) text += system + "\n";
    text += "\n\nSupported Operating System(s)\n";
    for (const OperatingSystem& os : p.supported_operating_systems) text += first_display(os.displays) + "\n";
    text += "\n\nFixes / Enhancements\n" + first_display(p.revision_history_displays);
    text += "\n\nImportant Device Information\n" + first_display(p.install_instruction.displays);
    text += "\n\nKEV Information\n" + controller.kev_info_text;
    return text;
}

// One action; no value when its worker could not be started.
std::optional<ActionResult> run_action(InteractiveRun& run, const std::string& context, bool force) {
    // The invoker is passed by reference, but run_action_interactively works on its own copy. A
    // passthrough set on run.invoker later therefore reaches only the actions started after it.
    return run_action_interactively(context, run.controller.extraction_dir, run.invoker, force);
}

// The uninstall instead of the update; true when it succeeded.
bool uninstall(InteractiveRun& run) {
    // Only the DRVR and APAC component types can be uninstalled. Any other type is refused before
    // the configuration's flag is looked at.
    const std::string& type = run.controller.package_xml.component_type;
    if (type != "DRVR" && type != "APAC") {
        VK_LOG(AllLogs, "Uninstall is supported only for Driver and Application");
        report_refusal(kUninstallNotSupported);
        return false;
    }
    VK_LOG(DebugLog, "launch_start_screen_cli() - Uninstall option ");
    // The configuration must carry exactly the name "UnInstallSupported"; any other name gets the
    // same refusal as an unsupported type.
    if (run.kev.uninstall_supported.name != "UnInstallSupported") {
        report_refusal(kUninstallNotSupported);
        return false;
    }
    std::optional<ActionResult> result = run_action(run, "UnInstall", true);
    // The uninstall counts as failed both when no worker could be started and when the action
    // returned a nonzero code.
    const bool failed = !result || result->code != 0;
    VK_LOG(DebugLog, "Uninstall ends with exit code : {} ", failed ? 1 : 0);
    // What the uninstall plug-in printed.
    if (failed && result && !result->message.empty()) print_line(PackageText(result->message));
    // The caller turns false into installation_failed(kRunFailure).
    return !failed;
}

// Prints the failure and passes the code through unchanged, so the run ends with the code of the
// step that failed.
std::uint8_t installation_failed(std::uint8_t code) {
    VK_LOG(DebugLog, "launch_start_screen_cli() - Installation failed");
    print_line("Installation Failed");
    return code;
}

// The inventory and its result; a value ends the flow with that run code.
std::optional<std::uint8_t> inventory(InteractiveRun& run) {
    // The session begins before the inventory action is started.
    begin_usbnic_session();
    VK_LOG(AllLogs, "Collecting inventory...");
    print_line("Collecting inventory...");
    std::optional<ActionResult> result = run_action(run, "Inventory", false);
    // No worker could be started; the message has already been printed by
    // run_action_interactively.
    if (!result) return kRunFailure;
    // The plug-in's own code is recorded as the internal code, but the run ends with
    // kRunQualificationError.
    if (result->code == kRunUpdatesNotPermitted) {
        constexpr OwnText kRefused = "Update is not allowed in the system. Contact your service provider.";
        VK_LOG(DebugLog, "launch_start_screen_cli() - {}", kRefused);
        VK_LOG(SupportLogMarked, "Update is terminated, PM module disabled updates from HOST");
        set_internal_code(kRunUpdatesNotPermitted);
        print_line("");
        print_line(kRefused);
        return kRunQualificationError;
    }
    // A lockdown also ends the run as a qualification error, not as a plain failure.
    if (result->code == kRunLockdown) {
        report_lockdown();
        return kRunQualificationError;
    }
    if (result->code != 0) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - Inventory collection failed");
        VK_LOG(SupportLogMarked, "Inventory collection failed");
        // The message is the plug-in's output or its document's.
        print_text("\n" +
                   (result->message.empty() ? ConsoleText("Inventory collection failed")
                                            : ConsoleText(PackageText(result->message))) +
                   "\n");
        return kRunFailure;
    }
    // With check and passthrough together, the run ends successfully right after the inventory and
    // skips validation. The passthrough was handed to the invoker before the inventory for this
    // case.
    if (run.options.check && run.options.has_passthrough) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - Passthrough command is passed with check option enabled :={}",
               PackageText(run.options.passthrough));
        VK_LOG(PackageLog, "Passthrough command is passed with check option enabled :={}",
               PackageText(run.options.passthrough));
        return cleanup_n_exit(run.controller, kRunSuccess);
    }
    // No value: the flow goes on to validation.
    return std::nullopt;
}

// The validation, the check-only verdict and the signature metadata; a value ends the flow.
std::optional<std::uint8_t> validate(InteractiveRun& run) {
    VK_LOG(AllLogs, "Running validation...");
    print_line("Running validation...");
    const ValidationResult validation = validate_package(run.invoker.validation);
    // Stored here because outcome() reads it much later to choose the soft-dependency codes.
    run.validation_code = validation.code;
    if (validation.code != kValidationValid) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - Update Package is not valid for this system");
        if (!validation.message.empty()) {
            print_line(validation.message);
            VK_LOG(PackageAndSupport, "{}", validation.message);
        } else {
            print_line(console_format("\n{}\n", kNotCompatible));
            VK_LOG(PackageAndSupport, "{}", kNotCompatible);
        }
    } else {
        print_line("Update Package is valid for this system");
        VK_LOG(SupportLogMarked, "Update Package is valid for this system");
    }
    if (run.options.check) {
        // In check mode the code starts as the validation verdict. Any entry whose package version
        // is not greater than the installed one turns a valid verdict into
        // kValidationSoftDependency. For example, installed 2.0 and package 2.0 compare equal, so
        // a valid package ends with the soft-dependency code.
        std::uint8_t code = validation.code;
        for (const VersionEntry& entry : get_invxml_status(run.controller.extraction_dir).entries) {
            // A package that failed validation stays failed; only a valid one becomes "not newer".
            if (version_compare(entry.installed_version, entry.package_version) != kVersionGreater &&
                code == kValidationValid) {
                code = kValidationSoftDependency;
            }
        }
        VK_LOG(DebugLog, "launch_start_screen_cli() - End");
        // A soft dependency counts as valid for the result block, yet the run code stays
        // kValidationSoftDependency.
        const bool valid = code == kValidationValid || code == kValidationSoftDependency;
        log_result_block("Verification Result", valid ? "Update Package is valid for this system"
                                                      : "Update Package is not valid for this system");
        // Check mode always ends here, so it never moves the payload or updates anything.
        return cleanup_n_exit(run.controller, code);
    }
    // Outside check mode a soft dependency goes on to the update. Every other failed verdict is
    // written as the update result and becomes the run code.
    if (validation.code != kValidationValid && validation.code != kValidationSoftDependency) {
        write_update_result(validation.code, __FILE__, __LINE__);
        return cleanup_n_exit(run.controller, validation.code);
    }
    // The PQC metadata is checked only for packages whose validation let the update go on.
    if (validate_pqc_required_metadata(run.controller) != 0) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - PQC metadata validation failed");
        return cleanup_n_exit(run.controller, kRunFailure);
    }
    return std::nullopt;
}

// Any comparison that is neither greater nor equal, including any other value version_compare
// returns, reads as "lesser". Each text ends with a space.
OwnText comparison_text(std::int8_t comparison) {
    if (comparison == kVersionGreater) {
        return "The version of this Update Package is greater than the currently installed version. ";
    }
    if (comparison == kVersionEqual) {
        return "The version of this Update Package is similar as the currently installed version. ";
    }
    return "The version of this Update Package is lesser than the currently installed version. ";
}

// The installed and the package versions; a value ends the flow.
std::optional<std::uint8_t> parse_invxml_and_print(InteractiveRun& run) {
    VK_LOG(DebugLog, "parse_invxml_and_print() - Begin");
    // Read again from the extraction folder; the check branch of validate() reads the same
    // document for its own verdict.
    const VersionsResult versions = get_invxml_status(run.controller.extraction_dir);
    // A status other than matched becomes the run code as it is, after the incompatibility
    // message.
    if (versions.code != kVersionsMatched) {
        VK_LOG(DebugLog, "parse_invxml_and_print() - Failed to read inventory File");
        VK_LOG(DebugLog, "parse_invxml_and_print() -End");
        VK_LOG(DebugLog, "launch_start_screen_cli() - Unsupported QBX");
        VK_LOG(SupportLogMarked, "Unsupported QBX");
        print_text("\nThis Update Package is not compatible with your system Configuration\n");
        return versions.code;
    }
    for (const VersionEntry& entry : versions.entries) {
        // Names and versions come from package.xml and the inventory plug-in's document.
        print_line(console_format("\nDevice: {}\n", PackageText(entry.device_display)));
        print_line(comparison_text(version_compare(entry.installed_version, entry.package_version)));
        print_line(console_format("Software application name: {}", PackageText(entry.application_display)));
        print_line(console_format("Package version: {}", PackageText(entry.package_version)));
        print_line(console_format("Installed version: {}", PackageText(entry.installed_version)));
    }
    const PackageXml& package = run.controller.package_xml;
    // container_power_cycle_required wins first. Otherwise, when a reboot is required, the
    // activation rules give the type if the package has rules, and kRebootBit stands in when it
    // has none. A type with both bits set prints only the power-cycle notice. When no reboot is
    // required, nothing is printed.
    if (package.container_power_cycle_required) {
        print_line(kPowerCycleNotice);
    } else if (package.reboot_required) {
        const std::uint32_t reboot_type = package.has_activation_rules ? get_activation_rule_details() : kRebootBit;
        if (reboot_type & kPowerCycleBit) {
            print_line(kPowerCycleNotice);
        } else if (reboot_type & kRebootBit) {
            print_line(kRebootNotice);
        }
    }
    VK_LOG(DebugLog, "parse_invxml_and_print() -End");
    return std::nullopt;
}

constexpr char kNoAnswerToUpdate[] =
    "No answer was read: the update needs an answer typed on the terminal, or the option -q to run without "
    "questions. Nothing was updated.";
constexpr char kNoAnswerToReboot[] =
    "No answer was read: the system is not rebooted. Reboot it to activate the update.";

// "Continue? Y/N" before the update; a value ends the flow. No answer at all ends it as a failure.
std::optional<std::uint8_t> get_exec_confirmation() {
    VK_LOG(DebugLog, "get_exec_confirmation() - Begin");
    // Ends the flow on a signal, on missing input and on "No". Any other answer goes on to the
    // update.
    const ConsoleAnswer answer = ask_on_console(OwnText("Continue? Y/N"));
    if (answer.answer == Answer::Stopped) {
        VK_LOG(AllLogs, "A signal ended the wait for an answer to \"Continue? Y/N\"; the update was not started");
        return kRunFailure;
    }
    if (answer.answer == Answer::EndOfInput) {
        // Nobody answered (no terminal, or its input ended): that is no consent to update, and
        // no choice not to either.
        print_line(kNoAnswerToUpdate);
        VK_LOG(AllLogs, "No answer was read to \"Continue? Y/N\"; the update was not started");
        VK_LOG(DebugLog, "get_exec_confirmation() - End of input");
        return kRunFailure;
    }
    // Declining is a choice, not a failure, so the run ends with kRunSuccess and nothing is
    // updated.
    if (answer.answer == Answer::No) {
        print_line(console_format("{} entered; user chose not to update", PackageText(answer.text)));
        VK_LOG(AllLogs, "User choose not to udpate");
        VK_LOG(DebugLog, "get_exec_confirmation() - User choose not to update");
        return kRunSuccess;
    }
    // Any answer not handled above counts as consent.
    print_line(console_format("{} entered; update was forced by user", PackageText(answer.text)));
    VK_LOG(PackageAndSupport, "Update was forced by user");
    VK_LOG(DebugLog, "get_exec_confirmation() - User choose to udpate");
    return std::nullopt;
}

void parse_updatexml_and_print(const UpdateStatus& status) {
    VK_LOG(DebugLog, "parse_updatexml_and_print() - Update xml size is: {}", status.results.size());
    // One block per device, with each message on its own tab-indented line. The block is built
    // whole and written with a single print.
    for (const DeviceUpdateResult& result : status.results) {
        // The update plug-in's document names them.
        ConsoleText text = console_format("\nDevice: {}\n\tApplication: {}\n", PackageText(result.device_name),
                                          PackageText(result.application_name));
        for (const std::string& message : result.messages) text += console_format("\t{}\n", PackageText(message));
        print_text(text);
    }
    VK_LOG(DebugLog, "parse_updatexml_and_print() - End");
}

// The reboot question; 6 when the user accepts.
std::uint8_t get_reboot_confirmation(bool soft_dependency) {
    VK_LOG(DebugLog, "get_reboot_confirmation() - Begin");
    // The code stays kRunRebooting only on "Yes". Every other answer, including a signal or
    // missing input, gives the reboot-required code, or its soft-dependency variant.
    std::uint8_t code = kRunRebooting;
    const Answer answer = ask_on_console(OwnText("Would you like to reboot your system now?\n\nContinue? Y/N")).answer;
    if (answer == Answer::Yes) {
        VK_LOG(SupportLogMarked, "User choose to reboot");
        VK_LOG(DebugLog, "get_reboot_confirmation() - User choose to reboot");
    } else if (answer == Answer::Stopped) {
        VK_LOG(SupportLogMarked,
               "A signal ended the wait for an answer to the reboot question; the system is not rebooted");
        code = soft_dependency ? kRunSoftDependencyRebootRequired : kRunRebootRequired;
    } else if (answer == Answer::EndOfInput) {
        print_line(kNoAnswerToReboot);
        VK_LOG(SupportLogMarked, "No answer was read to the reboot question; the system is not rebooted");
        code = soft_dependency ? kRunSoftDependencyRebootRequired : kRunRebootRequired;
    } else {
        VK_LOG(SupportLogMarked, "User choose not to reboot");
        VK_LOG(DebugLog, "get_reboot_confirmation() - User choose not to reboot");
        code = soft_dependency ? kRunSoftDependencyRebootRequired : kRunRebootRequired;
    }
    VK_LOG(DebugLog, "get_reboot_confirmation() - End");
    return code;
}

// The run code of an update that completed.
std::uint8_t outcome(InteractiveRun& run, std::uint8_t update_status, std::uint8_t execution_code) {
    VK_LOG(DebugLog, "launch_start_screen_cli() - Installion process completed. Update return code: {}", update_status);
    // The checks that follow run in this order: power cycle, then virtual AC, then success without
    // reboot, then the reboot question.
    const std::uint32_t reboot_type = evaluate_activation_rules(run.controller.package_xml, kFlow, true);
    const bool soft_dependency = run.validation_code == kValidationSoftDependency;
    // A power cycle from either the activation rules or package.xml takes precedence over the
    // virtual AC and reboot cases.
    if ((reboot_type & kPowerCycleBit) || run.controller.package_xml.container_power_cycle_required) {
        print_text("\nTo enable the update the container power cycle operation is required to be applied.\n");
        VK_LOG(DebugLog, "launch_start_screen_cli() - Execution success, Container power cycle required");
        VK_LOG(SupportLogMarked, "Package.xml Container power cycle required");
        return cleanup_n_exit(run.controller, soft_dependency ? kRunPowerCycleSoftDependency : kRunPowerCycleRequired);
    }
    // A virtual AC code from the execution becomes the run code as it is, with no console message.
    if (execution_code == kVirtualAcRequested || execution_code == kVirtualAcRequired) {
        VK_LOG(SupportLogMarked, "{}",
               execution_code == kVirtualAcRequested ? OwnText("Operation required : Virtual AC Requested")
                                                     : OwnText("Operation required : Virtual AC Required"));
        return cleanup_n_exit(run.controller, execution_code);
    }
    // Success without a reboot needs all three: a status that is not reboot, no reboot in the
    // configuration, and no reboot bit from the rules. For example, a success status with neither
    // source asking for a reboot gives kRunSuccess, or kRunSoftDependencyNotMet after a
    // soft-dependency validation.
    if (update_status != kUpdateStatusReboot && !run.kev.reboot_required && !(reboot_type & kRebootBit)) {
        print_text("\nThe update completed successfully\n");
        if (soft_dependency) {
            VK_LOG(DebugLog, "launch_start_screen_cli() - Execution success, SoftDependency not matched");
        }
        return cleanup_n_exit(run.controller, soft_dependency ? kRunSoftDependencyNotMet : kRunSuccess);
    }
    // Only logs which source asked for the reboot; the configuration is named first when both did.
    if (run.kev.reboot_required) {
        VK_LOG(SupportLogMarked, "KevConfig reboot specified: Yes");
    } else if (reboot_type & kRebootBit) {
        VK_LOG(SupportLogMarked, "Activation rule reboot required specified: Yes");
    }
    VK_LOG(DebugLog, "launch_start_screen_cli() - Execution success, Reboot required");
    // The reboot question's answer decides the run code.
    return cleanup_n_exit(run.controller, get_reboot_confirmation(soft_dependency));
}

// PreInstall or PostInstall when the configuration has a command for it: the action's code
// (0 when there is none), or no value when its worker could not be started.
std::optional<std::uint8_t> run_install_step(InteractiveRun& run, const KevPlugin& plugin, const char* context,
                                             OwnText word) {
    // An empty command means there is no step to run, and that counts as success.
    if (plugin.cli_to_stdout.empty()) return kRunSuccess;
    VK_LOG(DebugLog, "{} - Start", PackageText(context));
    print_line(console_format("Executing {}...", word));
    const std::optional<ActionResult> result = run_action(run, context, true);
    // No value only when no worker could be started; the caller ends the run with kRunFailure.
    if (!result) return std::nullopt;
    VK_LOG(DebugLog, "{} ends with exit code : {}", PackageText(context), result->code);
    return result->code;
}

// Everything after the user's confirmation.
std::uint8_t update(InteractiveRun& run) {
    const CliOptions& o = run.options;
    // The payload is placed and the unpacked package is checked before any plug-in of the update
    // runs.
    if (move_payload_dir(run.controller, run.kev.copy_required) != 0) return kRunFailure;
    if (!unpacked_package_may_run(run.controller.extraction_fd, run.controller.extraction_dir)) return kRunFailure;
    if (o.has_passthrough) {
        // Unlike the check-mode passthrough in run_interactive_update, this one is set with false.
        run.invoker.set_passthrough(o.passthrough, false);
        VK_LOG(PackageAndSupport, "Passthrough command is passed with := {}", PackageText(o.passthrough));
    }
    if (std::optional<std::uint8_t> failed =
            apply_install_path(o, run.controller, run.invoker, "execute_in_silentmode()")) {
        return *failed;
    }
    // However long the answer took, the steps that are left get their whole time from here.
    record_plugin_steps_deadline(run.kev, o, StepsLeft::FromPreInstall);
    const std::optional<std::uint8_t> pre = run_install_step(run, run.kev.preinstall, "PreInstall", "preinstall");
    if (!pre) return kRunFailure;
    // A nonzero preinstall code stops the update only with stop_on_failure; otherwise the update
    // runs anyway.
    if (*pre != 0 && o.stop_on_failure) {
        print_line("Preinstall failed...");
        return map_return_code(kRunFailure);
    }
    VK_LOG(AllLogs, "Executing update...");
    print_line("Executing update...");
    print_line(
        "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. THESE ACTIONS MAY "
        "CAUSE YOUR SYSTEM TO BECOME UNSTABLE!");
    std::optional<ActionResult> execution = run_action(run, "Execution", true);
    if (!execution) return kRunFailure;

    VK_LOG(DebugLog, "parse_updatexml_and_print() - Begin");
    // Printed before the postinstall step, so the per-device results appear even when the
    // postinstall stops the run.
    const UpdateStatus status = read_execution_result(run.controller, true, *execution);
    parse_updatexml_and_print(status);

    // The postinstall runs whatever the update's status, before that status is checked.
    const std::optional<std::uint8_t> post = run_install_step(run, run.kev.postinstall, "PostInstall", "postinstall");
    if (!post) return kRunFailure;
    if (*post != 0 && o.stop_on_failure) {
        print_line("Postinstall failed...");
        return post_install_failure_code();
    }
    // When the status reports the update applied and isRollbackSupported returns false, the run
    // ends as a failure even though the update itself may have succeeded.
    if (status.applied && !isRollbackSupported(run.controller)) return kRunFailure;
    // Only success and reboot statuses reach outcome(); any other status is a failed update.
    if (status.status != kUpdateStatusSuccess && status.status != kUpdateStatusReboot) {
        VK_LOG(DebugLog, "launch_start_screen_cli() - Update execution failed");
        VK_LOG(SupportLogMarked, "Update execution failed");
        print_text("\nThe update failed to complete\n");
        return kRunFailure;
    }
    return outcome(run, status.status, execution->code);
}

}  // namespace

std::uint8_t run_interactive_update(const CliOptions& options, const SelfExtractableController& loaded) {
    // The configuration starts as the default and is read only after the pre-install check has
    // passed.
    InteractiveRun run{options, loaded, ActionInvoker("en"), KevConfig::default_value()};
    // The release notes are shown before any check has run.
    show_release_notes(release_notes(run.controller));

    // A failed pre-install check ends the run with that check's code before the configuration is
    // read.
    const std::uint8_t check = pre_install_check(run.controller);
    if (check != kRunSuccess) {
        report_pre_install_failure(run.controller);
        return installation_failed(check);
    }
    run.kev = read_flow_kevconfig(run.controller.extraction_dir);
    // The plug-in step deadline starts counting from the inventory. update() starts it again from
    // the preinstall once the user has answered.
    record_plugin_steps_deadline(run.kev, options, StepsLeft::FromInventory);
    // The uninstall skips the CLI timeouts, the inventory, validation and the confirmation
    // question.
    if (options.uninstall) return uninstall(run) ? kRunSuccess : installation_failed(kRunFailure);

    apply_cli_timeouts(options, run.invoker);
    // Only check mode hands the passthrough to the invoker this early, so that the inventory
    // receives it.
    if (options.check && options.has_passthrough) run.invoker.set_passthrough(options.passthrough, true);
    // Each step returns a value only to end the run, so the steps run strictly in this order, and
    // the update starts only once the user has agreed.
    if (std::optional<std::uint8_t> stop = inventory(run)) return *stop;
    if (std::optional<std::uint8_t> stop = validate(run)) return *stop;
    if (std::optional<std::uint8_t> stop = parse_invxml_and_print(run)) return *stop;
    if (std::optional<std::uint8_t> stop = get_exec_confirmation()) return *stop;
    return update(run);
}

}  // namespace vk
