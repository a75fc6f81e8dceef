// The action invoker: one action of a package per call.
#include "vk_action_invoker/vk_installation_phases_handler.h"

#include "action_bmc_checks.h"
#include "debug_marker_file.h"
#include "vk_action_invoker/pm_policy.h"
#include "vk_action_invoker/vk_cmd_execute.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_context_evaluator/update.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Phase and inventory failures carry this raw code, and it goes through map_return_code before it
// reaches the caller.
constexpr std::uint8_t kPhaseFailed = 1;
// This code is returned as it is, without map_return_code, together with the Havrik message when
// the PM check reports Havrik not ready.
constexpr std::uint8_t kBmcNotReady = 1;

// This check calls init_pm_static_struct before locking, whereas real_has_default_branding does
// not. run_inventory asks this one first, so the init call has already run by the time branding is
// read. A poisoned guard yields Unreadable rather than a yes or no.
BrandAnswer real_is_locked_down() {
    init_pm_static_struct();
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        return BrandAnswer::Unreadable;
    }
    return guard.info().is_locked ? BrandAnswer::Yes : BrandAnswer::No;
}

// Reads the branding type under the same lock; only SEBTDefault counts as default branding.
BrandAnswer real_has_default_branding() {
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        return BrandAnswer::Unreadable;
    }
    return guard.info().branding_type == SEBrandingType::SEBTDefault ? BrandAnswer::Yes : BrandAnswer::No;
}

// Every exit of the inventory and phase paths returns through here, so the End marker is logged
// once per action. The result carries no result file and no time-out flag.
ActionResult end_action(std::uint8_t code, std::string message = std::string()) {
    VK_LOG(DebugLog, "execute_action() - End");
    return ActionResult{code, std::move(message), std::string(), false};
}

// An unreadable brand record is not taken as "no lockdown": the action fails instead.
ActionResult brand_record_unreadable() {
    VK_LOG(DebugLog, "Failed to lock PM_STATIC_STRUCT");
    return end_action(map_return_code(kPhaseFailed));
}

// The checks run in a fixed order: lockdown, then branding, then the PM permission for non-default
// branding only. Any of them can end the action before the plug-in runs, and an Unreadable answer
// at either brand check fails it with the mapped phase code.
ActionResult run_inventory(const std::string& folder, ActionInvoker& invoker, const ActionBmcChecks& checks) {
    VK_LOG(DebugLog, "execute_action() - Context type is Inventory");
    const BrandAnswer locked = checks.is_locked_down();
    if (locked == BrandAnswer::Unreadable) {
        return brand_record_unreadable();
    }
    if (locked == BrandAnswer::Yes) {
        VK_LOG(DebugLog, "execute_action() - Lockdown is enabled");
        // The lockdown code is returned unmapped, and the package log message is written after the
        // result is built.
        ActionResult result = end_action(kRunLockdown);
        VK_LOG(PackageLog,
               "Update is terminated, as lockdown mode is enabled. Disable lockdown mode and try update again.");
        return result;
    }
    const BrandAnswer default_branding = checks.has_default_branding();
    if (default_branding == BrandAnswer::Unreadable) {
        return brand_record_unreadable();
    }
    if (default_branding == BrandAnswer::No) {
        VK_LOG(DebugLog, "execute_action() - check for IDM update permissions");
        // Permission values other than refused, Havrik not ready and package unreadable let the
        // inventory go ahead.
        const std::uint8_t permission = checks.validate_pm_data();
        if (permission == kPmRefused) {
            VK_LOG(DebugLog, "pre_install_check() - validate pm data failed!!!");
            return end_action(kRunUpdatesNotPermitted);
        }
        if (pm_result_is_havrik_not_ready(permission)) {
            VK_LOG(DebugLog, "pre_install_check() - Havrik not ready");
            return end_action(kBmcNotReady, std::string(kHavrikNotReadyMessage));
        }
        if (permission == kPmPackageUnreadable) {
            // Without a readable package description the inventory has failed.
            VK_LOG(DebugLog, "execute_action() - Inventory Failed. Error code recieve: {}", permission);
            return end_action(map_return_code(kPhaseFailed));
        }
    }

    InventoryResult inventory;
    {
        // The marker object lives only for this block, so it is destroyed once collection and
        // logging are done and before the result is returned.
        const DebugMarkerFile marker(folder);
        inventory = collect_inventory(invoker.inventory, folder);
        invoker.inventory_message = inventory.message;
        VK_LOG(DebugLog, "Message from inv.xml :{}", PackageText(inventory.message));
        // collect_inventory updates this code, but it is only logged here; the action's code comes
        // from inventory.code.
        const std::uint32_t outcome = invoker.inventory.inventory_ret_code;
        VK_LOG(DebugLog, "The return code in the get_inventory_ret_code is:{}", outcome);
        if (outcome == kCmdOutcomeRan) {
            VK_LOG(DebugLog, "execute_action() - Inventory Success");
        } else {
            VK_LOG(DebugLog, "execute_action() - Inventory Failed. Error code recieve: {}", outcome);
        }
    }
    // The inventory message goes back to the caller as the result message.
    return end_action(map_return_code(inventory.code), std::move(inventory.message));
}

// The phase's own code: the plug-in's exit code, or 1 when it did not run to a normal end.
std::uint8_t run_phase(const std::string& folder, std::string_view context_type) {
    VK_LOG(DebugLog, "invoke_handle_installation_phases - start");
    // Without a readable KEVConfig.xml no command runs and the phase reports the failure code.
    auto config = read_kevconfig_xml(folder);
    if (!config) {
        VK_LOG(DebugLog, "Parsing KEVConfig.xml Failed with exit code ()");
        VK_LOG(DebugLog, "invoke_handle_installation_phases  - end");
        return kPhaseFailed;
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
    const KevConfig& kev = config.value();
    // Any context other than uninstall or preinstall takes the postinstall section, which is why
    // execute_action_with checks the context name first.
    const KevPlugin& section = context_type == kContextUnInstall    ? kev.uninstall
                               : context_type == kContextPreInstall ? kev.preinstall
                                                                    : kev.postinstall;
    const std::string& command = section.cli_to_stdout;
    // Only the preinstall and postinstall branches refuse an empty command; the uninstall command
    // goes to execute_command as it is.
    if (context_type == kContextUnInstall) {
        VK_LOG(DebugLog, "Uninstall Command : {}", PackageText(command));
    } else if (command.empty()) {
        return kPhaseFailed;
    } else if (context_type == kContextPreInstall) {
        VK_LOG(DebugLog, "Preinstall Command : {}", PackageText(command));
    } else {
        VK_LOG(DebugLog, "Postinstall Command : {}", PackageText(command));
    }
    // The section's own timeout bounds the run. Only the wait status of the output is used here.
    const CommandOutput output = execute_command(command, folder, section.timeout);
    VK_LOG(DebugLog, "invoke_handle_installation_phases  - end");
    // The exit code is narrowed to eight bits before map_return_code sees it.
    return static_cast<std::uint8_t>(exit_code_of_status(output.status));
}

ActionResult run_execution(const std::string& folder, ActionInvoker& invoker, bool force) {
    VK_LOG(DebugLog, "execute_action() - Context type is Execution");
    // The marker lives for the whole execution, including reading and logging the result file.
    const DebugMarkerFile marker(folder);
    // The device list and component type come from the earlier validation held in the invoker, and
    // force is passed through unchanged.
    const ExecutionResult result = execute_update(invoker.execution, force, folder, invoker.validation.matched_devices,
                                                  invoker.validation.package_xml.component_type);
    // The parsed document is used only to log whether the result file could be read.
    auto document = read_update_xml_file(result.result_file);
    if (document) {
        VK_LOG(DebugLog, "Parsed {} file", PackageText(result.result_file));
    } else {
        VK_LOG(DebugLog, "Failed to open {} file error : {}", PackageText(result.result_file),
               PackageText(document.error().description));
    }
    // Read a second time for the logs: what refuses it was logged by the first read.
    std::string text;
    int error_number = 0;
    // The read error number is not consulted; whatever text was read, possibly none, is logged and
    // appended.
    read_file_bounded(folder + "/" + result.result_file, text, error_number);
    const ConsoleText logged = document_log_text(text);
    VK_LOG(DebugLog, "upd xml data is {}", logged);
    VK_LOG(SupportLogMarked, "{}", logged);
    append_execution_result_text(text);
    VK_LOG(DebugLog, "{}", PackageText(result.message));

    const std::uint32_t outcome = invoker.execution.execution_ret_code;
    VK_LOG(DebugLog, "The return code in the get_execution_ret_code is:{}", outcome);
    if (outcome == kCmdOutcomeRan) {
        VK_LOG(AllLogs, "Execution completed.");
        VK_LOG(DebugLog, "execute_action() - Execution Success");
    } else {
        VK_LOG(DebugLog, "execute_action() - Execution Failed. Error code recieve: {}", outcome);
    }
    // Unlike the other paths, the message stays empty and the result file name is returned
    // instead. The last field is set only when the command outcome was a time-out.
    return ActionResult{map_return_code(result.code), std::string(), result.result_file,
                        outcome == kCmdOutcomeTimedOut};
}

}  // namespace

// The flag picks the target, either the inventory passthrough or the update passthrough, and
// leaves the other untouched.
void ActionInvoker::set_passthrough(std::string_view text, bool for_inventory) {
    (for_inventory ? inventory.inventory_passthrough : execution.update_passthrough) = std::string(text);
}

void ActionInvoker::set_install_path(std::string_view text) { execution.install_path_command = std::string(text); }

// Bundles the PM-backed checks as function pointers. execute_action_with takes the bundle as a
// parameter, so other checks can be supplied in their place.
ActionBmcChecks real_action_bmc_checks() {
    return ActionBmcChecks{&real_is_locked_down, &real_has_default_branding, &validate_pm_data};
}

// The invoker is taken by value, so the inventory message and return codes written during the
// action stay in this copy and are not seen by the caller. Inventory and the three phase contexts
// are matched by name, and every other context type runs the execution path.
ActionResult execute_action_with(const std::string& extraction_folder, ActionInvoker invoker,
                                 std::string_view context_type, bool force, const ActionBmcChecks& checks) {
    VK_LOG(DebugLog, "execute_action() - Begin");
    if (context_type == kContextInventory) {
        return run_inventory(extraction_folder, invoker, checks);
    }
    if (context_type == kContextUnInstall || context_type == kContextPreInstall ||
        context_type == kContextPostInstall) {
        VK_LOG(DebugLog, "execute_action() - Context type is {}", PackageText(context_type));
        return end_action(map_return_code(run_phase(extraction_folder, context_type)));
    }
    ActionResult result = run_execution(extraction_folder, invoker, force);
    // run_execution does not end through end_action, so the End marker is logged here instead.
    VK_LOG(DebugLog, "execute_action() - End");
    return result;
}

ActionResult execute_action(const std::string& extraction_folder, ActionInvoker invoker, std::string_view context_type,
                            bool force) {
    return execute_action_with(extraction_folder, std::move(invoker), context_type, force, real_action_bmc_checks());
}

}  // namespace vk
