// Steps that the silent and the interactive update share; `flow` is the function name that
// begins their log lines ("execute_in_silentmode()" or "launch_start_screen_cli()").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "controller/result_status.h"
#include "view/cli.h"
#include "vk_action_invoker/vk_installation_phases_handler.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"

namespace vk {

// Activation-rule bits of reboot_type.
inline constexpr std::uint32_t kBmcResetBit = 1u << 0;
inline constexpr std::uint32_t kPowerCycleBit = 1u << 1;
inline constexpr std::uint32_t kRebootBit = 1u << 2;

// The execution codes that ask for a virtual AC cycle.
inline constexpr std::uint32_t kVirtualAcRequested = 18;
inline constexpr std::uint32_t kVirtualAcRequired = 19;

// Run codes of the update outcomes.
inline constexpr std::uint8_t kRunPowerCycleRequired = 15;
inline constexpr std::uint8_t kRunPowerCycleSoftDependency = 16;
inline constexpr std::uint8_t kRunPostInstallFailed = 20;

// The three-line block of a verdict ("Verification Result", "Update Result") in the package
// and support logs.
void log_result_block(std::string_view title, std::string_view verdict);

// A BMC in lockdown mode: the console and log lines, internal code 185.
void report_lockdown();

// KEVConfig.xml of the extraction folder; the default configuration when it cannot be read.
KevConfig read_flow_kevconfig(const std::string& folder);

// The inventory and update time-outs of the command line into the invoker.
void apply_cli_timeouts(const CliOptions& options, ActionInvoker& invoker);

// Where a flow stands when it counts the plug-in steps it has left.
enum class StepsLeft { FromInventory, FromPreInstall };

// Records the run's deadline: the time-outs of the plug-in steps that the flow may still run
// (the uninstall step alone with "-x"; pre- and post-install steps only when configured), each
// the larger of the package's and the command line's, from now.
void record_plugin_steps_deadline(const KevConfig& kev, const CliOptions& options, StepsLeft left);

// "--installpath=": hands the formed path to the invoker; a value is the run code of a path
// that could not be formed (after the clean-up call).
std::optional<std::uint8_t> apply_install_path(const CliOptions& options, SelfExtractableController& controller,
                                               ActionInvoker& invoker, std::string_view flow);

// Reads the execution-result document of the execution action `execution` (get_updatexml_status)
// and reports it in the logs and the "Update Result" section; the device results stay in the
// value.
UpdateStatus read_execution_result(const SelfExtractableController& controller, bool force,
                                   const ActionResult& execution);

// The run code of a PostInstall failure under "--stoponfailure".
std::uint8_t post_install_failure_code();

// Evaluates the package's activation rules (0 without rules), logs the rule message and sends
// the BMC reset when bit 0 asks for it.
std::uint32_t evaluate_activation_rules(const PackageXml& package, std::string_view flow, bool interactive);

}  // namespace vk
