/*
 * Runs a whole silent update: after the pre-install check has unpacked the package and its
 * KevConfig is read, the plug-in actions run in a fixed order, Inventory, then validation and the
 * version decision, then PreInstall, Execution and PostInstall, or UnInstall alone when uninstall
 * is asked for. One SilentRun holds the options, the action invoker, the controller and the
 * KevConfig, and each step fills it for the next: prepare_invoker sets force and the
 * selective-update and passthrough arguments, and validation fills the matched devices that the
 * version decision and the device checks read. A step that ends the flow returns its run code in
 * an optional, and nullopt means go on. The final code comes from the activation rules, the reboot
 * needs and a soft dependency not met.
 */
#include "view/silent_flow.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller/cleanup.h"
#include "controller/package_load.h"
#include "controller/payload_placement.h"
#include "controller/pre_install.h"
#include "controller/result_status.h"
#include "controller/rollback_decision.h"
#include "controller/tree_check.h"
#include "utility/console.h"
#include "view/refusal_lines.h"
#include "view/update_steps.h"
#include "view/usbnic_session.h"
#include "vk_action_invoker/version_compare.h"
#include "vk_action_invoker/vk_installation_phases_handler.h"
#include "vk_action_invoker/vk_validation_module.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The flow's name handed to evaluate_activation_rules and apply_install_path.
constexpr char kFlow[] = "execute_in_silentmode()";

// State of one silent run.
struct SilentRun {
    // Held by reference: the CliOptions passed to execute_in_silentmode must outlive the run,
    // which holds because the run lives only inside that call.
    const CliOptions& options;
    ActionInvoker invoker;
    SelfExtractableController controller;
    KevConfig kev;
    // The user's force option, kept only when the KevConfig does not disable forcing.
    bool force = false;
    // Set when the KevConfig names DisableForceUpdate; it chooses the message shown when a
    // same-version update is not applied.
    bool force_disabled = false;
    // Check and passthrough together: the passthrough goes to the invoker before the inventory,
    // and the run ends once the inventory succeeds.
    bool check_passthrough = false;
};

// Logs the flow's end and hands the code back unchanged, so a step can write return
// end_with(code).
std::uint8_t end_with(std::uint8_t code) {
    VK_LOG(DebugLog, "execute_in_silentmode() - End");
    return code;
}

// The leading newline puts an empty line before the text.
void console_after_empty_line(const ConsoleText& text) { print_line("\n" + text); }
void console_after_empty_line(OwnText text) { console_after_empty_line(ConsoleText(text)); }

ActionResult run_action_silently(const std::string& context, const std::string& folder, bool force,
                                 const ActionInvoker& invoker) {
    VK_LOG(DebugLog, "execute_silent() - Begin ");
    // The action's code is only logged here; each caller decides what a nonzero code means.
    ActionResult result = execute_action(folder, invoker, context, force);
    VK_LOG(DebugLog, "execute_silent() - Execution completed. Return code: {}", result.code);
    VK_LOG(DebugLog, "execute_silent() - End ");
    return result;
}

ActionResult run_action(SilentRun& run, const std::string& context, bool force) {
    // Every action runs in the controller's extraction folder with the run's one invoker, so
    // settings made on the invoker earlier apply to all later actions.
    return run_action_silently(context, run.controller.extraction_dir, force, run.invoker);
}

// Options into the invoker; 1 when "-su=" cannot be honoured.
std::optional<std::uint8_t> prepare_invoker(SilentRun& run) {
    const CliOptions& o = run.options;
    // A selective update is honoured only when the KevConfig carries a SelectiveUpdate entry;
    // otherwise the run ends with kRunFailure before any action.
    if (o.has_selective_update) {
        if (run.kev.selective_update.name != "SelectiveUpdate") {
            VK_LOG(PackageAndSupport, "Invalid Option(s) /su=");
            print_line("Invalid Option(s) /su=");
            return kRunFailure;
        }
        std::string list;
        // Each comma of the list is replaced by the KevConfig's "other" text, and its "value" text
        // goes in front: with value "V", other "S" and list "a,b" the arguments become "VaSb".
        for (char c : o.selective_update) {
            if (c == ',') {
                list += run.kev.selective_update.other;
            } else {
                list += c;
            }
        }
        run.invoker.execution.selective_update_args = run.kev.selective_update.value + list;
        std::vector<std::string> fqdds;
        std::size_t start = 0;
        // The same list is split at each comma for validation: "a,b" gives {"a","b"}, "a," gives
        // {"a",""}, and a list without commas gives one name.
        for (std::size_t comma; (comma = o.selective_update.find(',', start)) != std::string::npos; start = comma + 1) {
            fqdds.push_back(o.selective_update.substr(start, comma - start));
        }
        fqdds.push_back(o.selective_update.substr(start));
        run.invoker.validation.fqdd_list = fqdds;
    }
    run.force_disabled = run.kev.disable_force_update.name == "DisableForceUpdate";
    // Forcing needs both the user's option and a KevConfig that does not disable it.
    run.force = o.force && !run.force_disabled;
    apply_cli_timeouts(o, run.invoker);
    run.check_passthrough = o.check && o.has_passthrough;
    // With check set, the passthrough is handed over now with true; without check, install hands
    // it over with false after its checks.
    if (run.check_passthrough) run.invoker.set_passthrough(o.passthrough, true);
    if (o.has_drivers) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Driver extraction path is set");
        VK_LOG(SupportLogMarked, "Executing in silent mode");
    }
    return std::nullopt;
}

std::uint8_t uninstall(SilentRun& run) {
    // Only DRVR and APAC packages whose KevConfig names UnInstallSupported may uninstall; both
    // refusals print the same line.
    const std::string& type = run.controller.package_xml.component_type;
    if (type != "DRVR" && type != "APAC") {
        VK_LOG(DebugLog, "execute_in_silentmode() - Uninstall is supported only for Driver and Application");
        report_refusal(kUninstallNotSupported);
        return kRunFailure;
    }
    VK_LOG(DebugLog, "execute_in_silentmode() - Uninstall option ");
    if (run.kev.uninstall_supported.name != "UnInstallSupported") {
        VK_LOG(DebugLog, "execute_in_silentmode() - Uninstall not supported ");
        VK_LOG(PackageLog, "Uninstall not supported ");
        report_refusal(kUninstallNotSupported);
        return kRunFailure;
    }
    // Any nonzero code from the UnInstall action becomes kRunFailure, and zero becomes
    // kRunSuccess.
    ActionResult result = run_action(run, "UnInstall", run.force);
    VK_LOG(DebugLog, " Uninstall ends with exit code : {} ", result.code);
    return result.code == 0 ? kRunSuccess : kRunFailure;
}

// The inventory action; a value ends the flow with that run code.
std::optional<std::uint8_t> inventory(SilentRun& run) {
    begin_usbnic_session();
    VK_LOG(DebugLog, "execute_in_silentmode() - Collecting inventory");
    VK_LOG(AllLogs, "Collecting inventory...");
    print_line("Collecting inventory...");
    // The inventory is never forced, whatever the user asked for.
    ActionResult result = run_action(run, "Inventory", false);
    // A lockdown cleans up with the mapped lockdown code, yet the flow itself returns
    // kRunQualificationError.
    if (result.code == kRunLockdown) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Update is terminated, as the lockdown mode is enabled");
        VK_LOG(SupportLog,
               "Update is terminated, as the lockdown mode is enabled. Disable the lockdown mode and try the update "
               "again.");
        console_after_empty_line("Update is terminated, lockdown mode enabled");
        set_internal_code(kRunLockdown);
        cleanup_n_exit(run.controller, map_return_code(kRunLockdown));
        return kRunQualificationError;
    }
    // Updates refused from the host end through end_with alone, with no cleanup_n_exit call.
    if (result.code == kRunUpdatesNotPermitted) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Update is terminated, as the PM module disabled updates from HOST");
        VK_LOG(SupportLog, "Update is terminated, PM module disabled updates from HOST");
        set_internal_code(kRunUpdatesNotPermitted);
        console_after_empty_line("Update is terminated, PM module disabled updates from HOST");
        return end_with(kRunQualificationError);
    }
    // Any other nonzero code cleans up with the plug-in's mapped code, while the flow returns
    // kRunFailure.
    if (result.code != 0) {
        // The message is the plug-in's output or its document's.
        console_after_empty_line(result.message.empty() ? ConsoleText("Inventory collection failed")
                                                        : ConsoleText(PackageText(result.message)));
        VK_LOG(DebugLog, "execute_in_silentmode() - Inventory collection failed");
        VK_LOG(SupportLogMarked, "Inventory collection failed");
        cleanup_n_exit(run.controller, map_return_code(static_cast<std::uint8_t>(result.code)));
        return kRunFailure;
    }
    // With check and passthrough, the run ends successfully here once the passthrough command has
    // gone with the inventory.
    if (run.check_passthrough) {
        VK_LOG(PackageAndDebug, "Passthrough command is passed with check option enabled :={}",
               PackageText(run.options.passthrough));
        cleanup_n_exit(run.controller, kRunSuccess);
        return kRunSuccess;
    }
    return std::nullopt;
}

// Answers the inventory query: a failed validation prints the incompatibility and ends with
// kRunQualificationError; otherwise the matched devices are listed and the run ends successfully.
std::uint8_t query_inventory(SilentRun& run, const ValidationResult& validation) {
    if (validation.code == kValidationFailed) {
        for (const OwnText text : {OwnText("Supported Device Details for Selective Update ......"),
                                   OwnText("This Update Package is not compatible with your system configuration.")}) {
            VK_LOG(SupportLogMarked, "{}", text);
            print_line(text);
        }
        VK_LOG(DebugLog, "execute_in_silentmode() - End");
        cleanup_n_exit(run.controller, kRunQualificationError);
        return kRunQualificationError;
    }
    std::string text;
    int error_number = 0;
    // A validation.xml that cannot be read is only logged; the device listing is still printed.
    if (read_document("validation.xml", text, error_number)) {
        VK_LOG(PackageAndSupport, "{}", document_log_text(text));
    } else {
        VK_LOG(DebugLog, "Failed to read validation.xml {}", SystemError{error_number});
    }
    // From the inventory plug-in's document.
    std::vector<ConsoleText> details;
    const auto& matched = run.invoker.validation.matched_devices;
    if (matched.empty()) {
        VK_LOG(DebugLog, "Devices not available in inv xml");
    } else {
        for (const MatchedDevice& device : matched) {
            for (const InventoryApplication& application : device.inventory_device.applications) {
                // Only applications of the package's own component type are listed, one
                // "fqdd,version" line each, so one device can give several lines or none.
                if (application.component_type == run.invoker.validation.package_xml.component_type) {
                    details.push_back(console_format("{},{}", PackageText(device.inventory_device.fqdd),
                                                     PackageText(application.version)));
                }
            }
        }
    }
    VK_LOG(PackageLog, "Supported Device Details for Selective Update ......");
    print_line("Supported Device Details for Selective Update ......");
    for (const ConsoleText& line : details) {
        VK_LOG(PackageLog, "{}", line);
        print_line(line);
    }
    VK_LOG(DebugLog, "execute_in_silentmode() - End");
    cleanup_n_exit(run.controller, kRunSuccess);
    return kRunSuccess;
}

// True only when every FQDD given on the command line is among the matched devices; an empty list
// or no matched devices counts as not found.
bool selected_devices_found(SilentRun& run) {
    const ValidationContext& validation = run.invoker.validation;
    if (validation.fqdd_list.empty()) return false;
    if (validation.matched_devices.empty()) {
        VK_LOG(DebugLog, "Devices not available in inv xml");
        return false;
    }
    std::vector<std::string> fqdds;
    for (const MatchedDevice& device : validation.matched_devices) {
        // The matched FQDDs are lower-cased and then compared by exact std::find against each name
        // from the list.
        fqdds.push_back(ascii_lower(device.inventory_device.fqdd));
    }
    for (const std::string& wanted : validation.fqdd_list) {
        if (std::find(fqdds.begin(), fqdds.end(), wanted) == fqdds.end()) {
            VK_LOG(DebugLog, "Couldn't find fqdd_device {}", PackageText(wanted));
            return false;
        }
        VK_LOG(DebugLog, "Found fqdd_device {}", PackageText(wanted));
    }
    return true;
}

// The validation and the version decision; a value ends the flow with that run code,
// otherwise `version_code` is set for the installation.
std::optional<std::uint8_t> validate_and_decide(SilentRun& run, std::uint8_t& version_code) {
    const CliOptions& o = run.options;
    VK_LOG(DebugLog, "execute_in_silentmode() - Inventory Success, Running validation");
    VK_LOG(PackageAndSupportMarked, "Running validation...");
    print_line("Running validation...");
    ValidationResult validation = validate_package(run.invoker.validation);
    // The inventory query returns before the selective-update check and the version decision.
    if (o.query_inventory) return query_inventory(run, validation);
    if (o.has_selective_update && !selected_devices_found(run)) {
        constexpr OwnText kInvalidFqdd = "Invalid FQDD has been passed in command line parameter. Exiting.";
        VK_LOG(PackageAndSupportMarked, "{}", kInvalidFqdd);
        print_line(kInvalidFqdd);
        VK_LOG(DebugLog, "execute_in_silentmode() - End");
        // The result is written before the cleanup, so it is recorded even though the flow ends
        // here.
        write_update_result(kRunFailure, __FILE__, __LINE__);
        cleanup_n_exit(run.controller, kRunFailure);
        return kRunFailure;
    }
    constexpr OwnText kNotCompatible = "This Update Package is not compatible with your system Configuration";
    // The validation's own message takes precedence; without one, the code chooses between the
    // incompatible line and the valid line.
    if (!validation.message.empty()) {
        VK_LOG(AllLogs, "{}", validation.message);
        print_line(validation.message);
    } else if (validation.code != kValidationValid) {
        console_after_empty_line(kNotCompatible);
    } else {
        console_after_empty_line("Update Package is valid for this system");
    }

    // When the versions in the inventory document do not match, the flow ends with that versions
    // code through end_with, without cleanup_n_exit; with check, only the result block is logged.
    VersionsResult versions = get_invxml_status(run.controller.extraction_dir);
    if (versions.code != kVersionsMatched) {
        // The incompatible line is repeated unless a validation message was already shown for a
        // validation that did not fail.
        bool explain = validation.message.empty() || validation.code == kValidationFailed;
        if (o.check) {
            if (explain) console_after_empty_line(kNotCompatible);
            log_result_block("Verification Result", "Update Package is not valid for this system");
        } else {
            if (explain) console_after_empty_line(kNotCompatible);
            VK_LOG(PackageLog, "{}", kNotCompatible);
            write_update_result(versions.code, __FILE__, __LINE__);
        }
        VK_LOG(SupportLogMarked, "{}", kNotCompatible);
        return end_with(versions.code);
    }

    version_code = validation.code;
    // exhausted stays true when no entry stops the loop; for example, an empty entry list leaves
    // it true and leaves version_code at the validation code.
    bool exhausted = true;
    for (const VersionEntry& entry : versions.entries) {
        // The first entry for which version_compare of the installed version against the package
        // version answers kVersionGreater ends the loop with exhausted false and no change to
        // version_code.
        if (version_compare(entry.installed_version, entry.package_version) == kVersionGreater) {
            VK_LOG(DebugLog, "Update Package has greater version");
            exhausted = false;
            break;
        }
        VK_LOG(DebugLog, "Update Package has older or same version");
        // An entry that is not newer, when forcing, restores the validation code and ends the loop
        // as not exhausted.
        if (run.force) {
            version_code = validation.code;
            exhausted = false;
            break;
        }
        // A package that failed validation (4 or 5) stays failed; only a valid one becomes
        // "not newer" (13).
        if (validation.code == kValidationValid || validation.code == kValidationSoftDependency) {
            version_code = kRunSoftDependencyNotMet;
        }
    }
    // With check, the flow ends here: the block says valid only for a valid or soft-dependency
    // code, and cleanup_n_exit's answer becomes the flow's code.
    if (o.check) {
        VK_LOG(DebugLog, "execute_in_silentmode() - End");
        bool valid = version_code == kValidationValid || version_code == kValidationSoftDependency;
        log_result_block("Verification Result", valid ? "Update Package is valid for this system"
                                                      : "Update Package is not valid for this system");
        return cleanup_n_exit(run.controller, version_code);
    }
    // Any other code ends the flow after the result is written, so only valid and soft-dependency
    // codes reach the installation.
    if (version_code != kValidationValid && version_code != kValidationSoftDependency) {
        VK_LOG(DebugLog, "execute_in_silentmode() - End");
        write_update_result(version_code, __FILE__, __LINE__);
        return cleanup_n_exit(run.controller, version_code);
    }
    // Every entry was not newer and forcing is off: the update is not applied, and the message
    // depends on whether the package disables forcing.
    if (exhausted && !run.force) {
        const OwnText text =
            run.force_disabled
                ? OwnText(
                      "The Version of the Update Package is the Same as the currently installed version and "
                      "Force Option is Not Allowed for this package, so the package cannot apply this update.")
                : OwnText("Update can be forced by using the -f command-line option in silent mode.");
        VK_LOG(PackageLog, "{}", text);
        print_line(text);
        log_result_block("Update Result", "Update was not applied");
        VK_LOG(DebugLog, "execute_in_silentmode() - End {}", version_code);
        return cleanup_n_exit(run.controller, version_code);
    }
    if (run.force && !exhausted) VK_LOG(PackageLog, "Update was forced by user");
    return std::nullopt;
}

// Chooses the exit code by precedence: a power cycle, from the activation bit or the package's
// container flag, first; then the virtual AC codes from the Execution action; then a reboot, from
// the update status or the activation bit; then the KevConfig's reboot; else the update status. A
// soft dependency not met turns each choice into its soft-dependency variant where one exists.
std::uint8_t activation_and_run_code(SilentRun& run, std::uint8_t version_code, std::uint8_t update_status,
                                     std::uint32_t execution_code) {
    const PackageXml& package = run.controller.package_xml;
    const std::uint32_t reboot_type = evaluate_activation_rules(package, kFlow, false);
    bool soft_dependency = version_code == kRunSoftDependencyNotMet;
    if ((reboot_type & kPowerCycleBit) || package.container_power_cycle_required) {
        std::uint8_t code = soft_dependency ? kRunPowerCycleSoftDependency : kRunPowerCycleRequired;
        VK_LOG(DebugLog, "execute_in_silentmode() - Execution success, Container power cycle required");
        VK_LOG(SupportLogMarked, "Execution success, Container power cycle required");
        return end_with(cleanup_n_exit(run.controller, code));
    }
    // The execution code itself becomes the run code for the two virtual AC requests.
    if (execution_code == kVirtualAcRequested || execution_code == kVirtualAcRequired) {
        VK_LOG(SupportLogMarked, "{}",
               execution_code == kVirtualAcRequested ? OwnText("Operation required : Virtual AC Requested")
                                                     : OwnText("Operation required : Virtual AC Required"));
        return end_with(cleanup_n_exit(run.controller, static_cast<std::uint8_t>(execution_code)));
    }
    if (update_status == kUpdateStatusReboot || (reboot_type & kRebootBit)) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Reboot Required");
        VK_LOG(SupportLogMarked, "KevConfig reboot specified: {}", run.kev.reboot_required ? OwnText("Yes") : OwnText("No"));
        // The reboot option gives kRunRebooting, even when a soft dependency was not met.
        std::uint8_t code = run.options.reboot ? kRunRebooting
                            : soft_dependency  ? kRunSoftDependencyRebootRequired
                                               : kRunRebootRequired;
        return end_with(cleanup_n_exit(run.controller, code));
    }
    // A reboot asked only by the KevConfig ends through end_with, without cleanup_n_exit.
    if (run.kev.reboot_required) {
        return end_with(soft_dependency ? kRunSoftDependencyRebootRequired : kRunRebootRequired);
    }
    std::uint8_t code = update_status;
    if (soft_dependency) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Execution success, SoftDependency not matched");
        VK_LOG(SupportLogMarked, "Execution success, SoftDependency not matched");
        code = kRunSoftDependencyNotMet;
    }
    VK_LOG(DebugLog, "execute_in_silentmode() - Installion process completed. Update return code: {}", code);
    VK_LOG(SupportLogMarked, "Update process completed");
    return end_with(cleanup_n_exit(run.controller, code));
}

std::uint8_t install(SilentRun& run, std::uint8_t version_code) {
    const CliOptions& o = run.options;
    // The checks run in order before any install action: PQC metadata, the payload move, whether
    // the unpacked package may run, the passthrough and the install path; a failure of any one
    // ends the flow.
    if (validate_pqc_required_metadata(run.controller) != 0) {
        VK_LOG(DebugLog, "execute_in_silentmode() - PQC metadata validation failed");
        return cleanup_n_exit(run.controller, kRunFailure);
    }
    // These two failures end through end_with only, unlike the PQC failure, which cleans up.
    if (move_payload_dir(run.controller, run.kev.copy_required) != 0) return end_with(kRunFailure);
    if (!unpacked_package_may_run(run.controller.extraction_fd, run.controller.extraction_dir)) return end_with(kRunFailure);
    if (o.has_passthrough && !run.check_passthrough) {
        run.invoker.set_passthrough(o.passthrough, false);
        VK_LOG(PackageAndSupport, "Passthrough command is passed with := {}", PackageText(o.passthrough));
    }
    if (std::optional<std::uint8_t> failed = apply_install_path(o, run.controller, run.invoker, kFlow)) return *failed;
    VK_LOG(DebugLog, "execute_in_silentmode() - Validation Success.");

    // PreInstall runs only when the KevConfig gives it a cli_to_stdout; its failure stops the flow
    // only with stop_on_failure and is otherwise logged and passed over.
    if (!run.kev.preinstall.cli_to_stdout.empty()) {
        VK_LOG(DebugLog, "execute_in_silentmode() - PreInstall - Start");
        ActionResult pre = run_action(run, "PreInstall", run.force);
        if (pre.code != 0 && o.stop_on_failure) {
            VK_LOG(DebugLog, " PreInstall end with exit code : {}", pre.code);
            // The mapped failure code is returned directly, without cleanup_n_exit or end_with.
            return map_return_code(kRunFailure);
        }
        VK_LOG(DebugLog, "execute_in_silentmode() - PreInstall ends with exit code : {}", pre.code);
    }

    VK_LOG(DebugLog, "execute_in_silentmode() - Executing update");
    VK_LOG(PackageAndSupportMarked, "Executing update...");
    print_line("Executing update...");
    print_line(
        "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. THESE ACTIONS MAY "
        "CAUSE YOUR SYSTEM TO BECOME UNSTABLE!");
    ActionResult execution = run_action(run, "Execution", run.force);
    VK_LOG(DebugLog, "execute_in_silentmode() - exec_status : {}", execution.code);

    // read_execution_result turns the Execution action's result into the update status and whether
    // the update was applied.
    const UpdateStatus status = read_execution_result(run.controller, run.force, execution);
    const std::uint8_t update_status = status.status;
    const bool applied = status.applied;

    // PostInstall follows the same rule as PreInstall, but a stopping failure returns
    // post_install_failure_code instead.
    if (!run.kev.postinstall.cli_to_stdout.empty()) {
        VK_LOG(DebugLog, "execute_in_silentmode() - PostInstall - Start");
        ActionResult post = run_action(run, "PostInstall", run.force);
        if (post.code != 0 && o.stop_on_failure) {
            VK_LOG(DebugLog, "PostInstall end with exit code : {}", post.code);
            return post_install_failure_code();
        }
        VK_LOG(DebugLog, "execute_in_silentmode() - PostInstall ends with exit code : {}", post.code);
    }
    // When the update was applied and isRollbackSupported answers false, the flow ends with
    // kRunFailure even if the execution succeeded.
    if (applied && !isRollbackSupported(run.controller)) return end_with(kRunFailure);
    // Only the success and reboot statuses go on to the activation step; every other status ends
    // with kRunFailure.
    if (update_status != kUpdateStatusSuccess && update_status != kUpdateStatusReboot) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Update execution failed");
        VK_LOG(PackageAndSupport, "Update execution failed");
        console_after_empty_line("Update execution failed");
        return end_with(kRunFailure);
    }
    print_line("Execution completed successfully.");
    // The Execution action's raw code is passed on because the virtual AC requests are read from
    // it.
    return activation_and_run_code(run, version_code, update_status, execution.code);
}

}  // namespace

std::uint8_t execute_in_silentmode(const CliOptions& options) {
    VK_LOG(DebugLog, "execute_in_silentmode() - Begin");
    // The invoker starts with "en" and the controller with the parsed package document; the
    // KevConfig stays empty until the pre-install check has passed.
    SilentRun run{options, ActionInvoker("en"), parse_package_xml(), KevConfig{}};
    if (pre_install_check(run.controller) != 0) {
        VK_LOG(DebugLog, "execute_in_silentmode() - Preinstall check failed.");
        // The refusal line comes from the controller's state, so a refusal already reported is not
        // printed again.
        report_pre_install_failure(run.controller);
        return end_with(kRunFailure);
    }
    // The KevConfig is read from the controller's extraction folder after the pre-install check
    // has succeeded.
    run.kev = read_flow_kevconfig(run.controller.extraction_dir);
    if (std::optional<std::uint8_t> refused = prepare_invoker(run)) return *refused;
    // The plug-in steps' deadline is recorded before the uninstall branch, counting the steps from
    // the inventory on.
    record_plugin_steps_deadline(run.kev, options, StepsLeft::FromInventory);
    if (options.uninstall) return uninstall(run);
    if (std::optional<std::uint8_t> stop = inventory(run)) return *stop;
    // Starts as valid; validate_and_decide sets it when it lets the flow go on to the
    // installation.
    std::uint8_t version_code = kValidationValid;
    if (std::optional<std::uint8_t> stop = validate_and_decide(run, version_code)) return *stop;
    return install(run, version_code);
}

}  // namespace vk
