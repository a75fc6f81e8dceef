// The update flows are not complete in this build: a silent run prepares the extraction
// folder and then stops with a failure; the commands that need the package description or
// the plug-ins report that they are not available.
#include "view/update_flows.h"

#include "controller/cleanup.h"
#include "controller/pre_install.h"
#include "utility/console.h"
#include "vk_common_utility/result_codes.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kNotAvailable[] = "This operation is not available in this build of the update package.";

std::uint8_t not_available(const char* operation) {
    VK_LOG(PackageAndSupportMarked, "{} {}", operation, kNotAvailable);
    print_line(kNotAvailable);
    return kRunFailure;
}

}  // namespace

std::uint8_t run_silent_update(const CliOptions&) {
    VK_LOG(DebugLog, "launch_silent_update() - Begin");
    SelfExtractableController controller;
    std::uint8_t result = pre_install_check(controller);
    if (result == kRunSuccess) result = not_available("Update:");
    result = cleanup_n_exit(controller, result);
    VK_LOG(DebugLog, "launch_silent_update() - End");
    return result;
}

std::uint8_t run_interactive_update(const CliOptions&) { return not_available("Interactive update:"); }
std::uint8_t run_selection_tests(const CliOptions&) { return not_available("Selective update:"); }
std::uint8_t run_version_cmd(const CliOptions&) { return not_available("Version:"); }
std::uint8_t run_update_rollback(const CliOptions&) { return not_available("Update rollback:"); }

}  // namespace vk
