/*
 * Shared steps for the update flows. They log a result banner, report lockdown, read KEVConfig,
 * carry CLI timeouts into the ActionInvoker, record a run deadline that covers the plug-in steps,
 * apply an install path, read the execution status and evaluate activation rules. The timeout
 * options reach the invoker through apply_cli_timeouts and reach the deadline through
 * record_plugin_steps_deadline. Both use the same has_/value pairs.
 */
#include "view/update_steps.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "activationrule/activation_rule_flat.h"
#include "controller/cleanup.h"
#include "model/single_instance.h"
#include "utility/console.h"
#include "view/refusal_lines.h"
#include "vk_cmd_handler/cmd_install_path.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {

void log_result_block(std::string_view title, std::string_view verdict) {
    VK_LOG(PackageAndSupport, "=========================> {} <=========================", PackageText(title));
    VK_LOG(PackageAndSupport, "{}", PackageText(verdict));
    VK_LOG(PackageAndSupport, "=========================================================================");
}

// The internal code is set to kRunLockdown before the message is printed. The caller still returns
// its own run code.
void report_lockdown() {
    VK_LOG(DebugLog, "launch_start_screen_cli() - Update is terminated, as the lockdown mode is enabled");
    VK_LOG(SupportLogMarked, "Update is terminated, lockdown mode enabled");
    set_internal_code(kRunLockdown);
    print_text(
        "\nUpdate is terminated, as the lockdown mode is enabled. Disable the lockdown mode and try the update "
        "again.\n");
}

// A failed read is only logged, and the defaults are used, so the caller always gets a
// configuration.
KevConfig read_flow_kevconfig(const std::string& folder) {
    ReadResult<KevConfig> kev = read_kevconfig_xml(folder);
    if (kev) {
        VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
        return kev.value();
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Failed with error {}", PackageText(kev.error().description));
    return KevConfig::default_value();
}

// Each timeout is copied only when its has_ flag is set. The matching _set flag marks the value as
// given on the command line, and otherwise the invoker keeps the package values.
void apply_cli_timeouts(const CliOptions& options, ActionInvoker& invoker) {
    if (options.has_inv_timeout) {
        invoker.inventory.cli_inventory_timeout = options.inv_timeout;
        invoker.inventory.cli_inventory_timeout_set = true;
    }
    if (options.has_upd_timeout) {
        invoker.execution.cli_update_timeout = options.upd_timeout;
        invoker.execution.cli_update_timeout_set = true;
    }
}

namespace {

// Adds without wrapping. For max-5 plus 10, the sum stays at the largest uint64 value.
std::uint64_t add_seconds(std::uint64_t total, std::uint64_t more) {
    return more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                    : total + more;
}

// A CLI value can only lengthen a step. With a package value of 300, a CLI value of 600 gives 600,
// and a CLI value of 100 gives 300.
std::uint64_t larger_with_cli(std::uint64_t package, bool cli_set, std::uint64_t cli) {
    return cli_set ? std::max(package, cli) : package;
}

// A pre- or post-install step runs only when it names a command.
std::uint64_t install_step_seconds(const KevPlugin& step) { return step.cli_to_stdout.empty() ? 0 : step.timeout; }

}  // namespace

// An uninstall counts only its own timeout. Otherwise the inventory timeout is counted only from
// FromInventory, and the pre-install, execution and post-install timeouts are added. Example:
// inventory 60, pre-install 30 with a command, execution 600 with CLI 900, and post-install with
// no command gives 60+30+900+0=990 seconds.
void record_plugin_steps_deadline(const KevConfig& kev, const CliOptions& options, StepsLeft left) {
    std::uint64_t seconds = 0;
    if (options.uninstall) {
        seconds = kev.uninstall.timeout;
    } else {
        if (left == StepsLeft::FromInventory) {
            seconds = larger_with_cli(kev.inventory.timeout, options.has_inv_timeout, options.inv_timeout);
        }
        seconds = add_seconds(seconds, install_step_seconds(kev.preinstall));
        seconds =
            add_seconds(seconds, larger_with_cli(kev.execution.timeout, options.has_upd_timeout, options.upd_timeout));
        seconds = add_seconds(seconds, install_step_seconds(kev.postinstall));
    }
    record_run_deadline(seconds);
}

// Returns nothing when no path is given or the path was formed, and the flow goes on. A formed
// path is set on the invoker. If forming fails, the refusal is printed and the run is cleaned up,
// and the cleanup_n_exit code is returned for the caller to end with.
std::optional<std::uint8_t> apply_install_path(const CliOptions& options, SelfExtractableController& controller,
                                               ActionInvoker& invoker, std::string_view flow) {
    if (!options.has_install_path) return std::nullopt;
    InstallPathResult path = form_application_install_path(controller.package_xml.component_type, options.install_path);
    if (path.code != 0) {
        VK_LOG(DebugLog, "form_application_install_path failed ret : [{}]", path.code);
        report_refusal(kInstallPathNotSupported);
        VK_LOG(DebugLog, "{} - End", PackageText(flow));
        return cleanup_n_exit(controller, path.code);
    }
    VK_LOG(DebugLog, "update installpath argument");
    invoker.set_install_path(path.path);
    return std::nullopt;
}

UpdateStatus read_execution_result(const SelfExtractableController& controller, bool force,
                                   const ActionResult& execution) {
    UpdateStatus status = get_updatexml_status(controller, force, execution);
    log_update_status(controller.package_xml.reboot_required, status.status, status.results);
    return status;
}

std::uint8_t post_install_failure_code() {
    // Whatever the update's status, the run ends as a failed post-install; the plug-in's own
    // status is not a run code.
    return map_return_code(kRunPostInstallFailed);
}

// Returns 0 when the package has no rules or the rule details give 0. Otherwise the reboot type
// bits are returned. The rule message is logged only for a non-zero type.
std::uint32_t evaluate_activation_rules(const PackageXml& package, std::string_view flow, bool interactive) {
    if (!package.has_activation_rules) return 0;
    VK_LOG(DebugLog, "{} - Check for Activation Rules", PackageText(flow));
    std::uint32_t reboot_type = get_activation_rule_details();
    std::string message;
    get_activation_rule_msg(message);
    VK_LOG(DebugLog, "{} - reboot_type = {}", PackageText(flow), reboot_type);
    if (reboot_type == 0) return 0;
    if (!message.empty()) {
        VK_LOG(DebugLog, "ActivationRule message:{}", PackageText(message));
        VK_LOG(SupportLogMarked, "{}", PackageText(message));
    }
    // A failed BMC reset is only logged, and the reboot type is still returned. `interactive`
    // picks the debug and marked support logs. Otherwise the package and support logs are used.
    if (reboot_type & kBmcResetBit) {
        VK_LOG(DebugLog, "{} - BMC Reset flag is set", PackageText(flow));
        if (!send_bmc_reset_cmd()) {
            if (interactive) {
                VK_LOG(DebugLog, "Failed to send BMC reset command");
                VK_LOG(SupportLogMarked, "Failed to send BMC reset command");
            } else {
                VK_LOG(PackageAndSupport, "Failed to send BMC reset command");
            }
        }
        // This line is logged even when sending the reset failed.
        VK_LOG(DebugLog, "{} - BMC Reset is completed.", PackageText(flow));
    }
    return reboot_type;
}

}  // namespace vk
