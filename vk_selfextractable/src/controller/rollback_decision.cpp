/*
 * Decides, after an applied update, whether the framework itself runs the package's rollback
 * program. A package staged on the BMC is left alone. Otherwise an "updaterollback" subfolder,
 * when present, is moved up into the extraction folder, and the resulting tree is checked before
 * anything from it can run. TierF-or-higher servers follow KEVConfig.xml's
 * redfish_rollback_required flag. Older servers roll back only network or Fibre Channel modules
 * whose package.xml allows it and whose plug-in left no rollback_attempt.txt. Both routes end in
 * write_list_and_run, which writes the list from payload_files and runs the program.
 */
#include "controller/rollback_decision.h"

#include <string>
#include <vector>

#include "controller/layout_steps.h"
#include "controller/tree_check.h"
#include "model/single_instance.h"
#include "utility/utility.h"
#include "vk_cmd_handler/cmd_rollback.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/debug_format.h"
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kRollbackFolderName[] = "updaterollback";
// Left in the extraction folder by an execution plug-in that rolled back by itself.
constexpr char kRollbackAttemptFileName[] = "rollback_attempt.txt";
constexpr char kKevConfigFileName[] = "KEVConfig.xml";
constexpr char kPackageXmlFileName[] = "package.xml";

// A missing KEVConfig.xml and one that fails to parse both count as no rollback needed, so the
// TierF route then runs nothing.
bool redfish_rollback_required(const std::string& folder) {
    if (path_not_exists(join_folder_and_name(folder, kKevConfigFileName))) return false;
    const ReadResult<KevConfig> config = read_kevconfig_xml(folder);
    if (!config) {
        VK_LOG(DebugLog, "Parsing KEVConfig.xml Failed with error {}", PackageText(config.error().description));
        return false;
    }
    VK_LOG(DebugLog, "Parsing KEVConfig.xml Success");
    return config.value().redfish_rollback_required;
}

// Writes the rollback list from the payload files and runs the rollback program.
void write_list_and_run(const SelfExtractableController& controller, bool log_list) {
    // A failed list write skips the rollback program entirely, and this is logged only to the
    // debug log; the caller still reports true.
    const std::vector<std::string> entries = controller.payload_files;
    if (write_rollback_list(controller.extraction_dir, entries) != 0) {
        VK_LOG(DebugLog, "UpdRollBack through framework: UpdRollBack.lst file could not be created.");
        return;
    }
    if (log_list) VK_LOG(DebugLog, "UpdRollBack through framework: containt of lst file : {}", PackageText(debug_string(entries)));
    // The program's result is discarded here, so neither route can turn a rollback that ran badly
    // into a false return.
    record_run_deadline(kFrameworkRollbackTimeoutSeconds);
    (void)run_framework_rollback(controller.extraction_dir);
}

void decide_on_tierf(const SelfExtractableController& controller) {
    const std::string& folder = controller.extraction_dir;
    if (!redfish_rollback_required(folder)) {
        VK_LOG(
            DebugLog,
            "UpdRollBack through framework: TierF Redfish UpdRollBack is not supported, framework need not rollback.");
        return;
    }
    VK_LOG(DebugLog,
           "UpdRollBack through framework: TierF Redfish UpdRollBack is supported, framework need to do rollback.");
    write_list_and_run(controller, false);
}

void decide_on_older_server(const SelfExtractableController& controller) {
    const std::string& folder = controller.extraction_dir;
    // An existing attempt file ends the decision at once, so package.xml is never read in that
    // case.
    if (!path_not_exists(join_folder_and_name(folder, kRollbackAttemptFileName))) {
        VK_LOG(DebugLog, "UpdRollBack through framework: UpdRollBack done by IE module, framework need not rollback.");
        return;
    }
    const std::string package_xml_path = join_folder_and_name(folder, kPackageXmlFileName);
    if (path_not_exists(package_xml_path)) {
        VK_LOG(DebugLog, "UpdRollBack through Framework:  Package.xml is absent.");
        return;
    }
    const ReadResult<PackageXml> package = read_package_xml_file(package_xml_path);
    if (!package) {
        VK_LOG(DebugLog, "UpdRollBack through Framework: isRollbackSupported(): XML parsing error.");
        return;
    }
    const std::string& category = package.value().lu_category;
    // Only these two exact category strings count as a network adapter; any other category ends
    // the decision without a rollback.
    const bool network_adapter = category == "Fibre Channel" || category == "Network";
    if (!network_adapter) {
        VK_LOG(DebugLog, "UpdRollBack through Framework:  Module is NOT-NIC, hence framework not attempting rollback.");
        return;
    }
    if (!package.value().fmp_wrapper.update_rollback) {
        VK_LOG(DebugLog, "UpdRollBack through Framework:  Rollback is not supported, hence not needed by framework.");
        return;
    }
    VK_LOG(DebugLog, "UpdRollBack through framework: Module is NIC and rollback supported but not attempted by IE.");
    write_list_and_run(controller, true);
}

}  // namespace

bool decide_framework_rollback(const SelfExtractableController& controller, bool tierf_or_higher) {
    // This check comes first, so a BMC-staged package skips both the folder move and the tree
    // check.
    if (logger_exists() && get_staged_on_bmc()) return true;
    const std::string& folder = controller.extraction_dir;
    // The subfolder is handled only when it exists; without it, control goes straight to the
    // server-generation decision.
    if (!path_not_exists(join_folder_and_name(folder, kRollbackFolderName))) {
        // What the move brings up is looked at again before the rollback program runs from it.
        const UniqueFd top = layout::open_top(folder);
        // This is the only false return: when the move fails or the tree is refused, neither
        // decision below is reached.
        if (!raise_folder_or_report(top.get(), folder, kRollbackFolderName, "The rollback program was not run.") ||
            !unpacked_package_may_run(top.get(), folder)) {
            return false;
        }
    }
    if (tierf_or_higher) {
        decide_on_tierf(controller);
    } else {
        decide_on_older_server(controller);
    }
    return true;
}

// The same BMC test is repeated in decide_framework_rollback, but testing it here first means the
// server generation is never asked for a staged package.
bool isRollbackSupported(const SelfExtractableController& controller) {
    if (logger_exists() && get_staged_on_bmc()) return true;
    return decide_framework_rollback(controller, get_is_system_tierf_or_higher());
}

}  // namespace vk
