// The interactive update and the update-rollback command are not part of this build yet:
// they report that they are not available and fail.
#include "view/update_flows.h"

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

std::uint8_t run_interactive_update(const CliOptions&) { return not_available("Interactive update:"); }
std::uint8_t run_update_rollback(const CliOptions&) { return not_available("Update rollback:"); }

}  // namespace vk
