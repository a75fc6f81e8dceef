// The BMC's update-permission policy.
#include "vk_action_invoker/pm_policy.h"

namespace vk {

std::uint8_t validate_pm_data() { return kPmAllowed; }

}  // namespace vk
