// The BMC questions that the inventory action asks before it runs anything. The real
// answers come from the lockdown manager's brand record and the permission policy; tests
// hand in their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_action_invoker/vk_installation_phases_handler.h"

namespace vk {

// Answers of one reading of the shared brand record.
enum class BrandAnswer : std::uint8_t { No, Yes, Unreadable };

struct ActionBmcChecks {
    BrandAnswer (*is_locked_down)();
    BrandAnswer (*has_default_branding)();
    std::uint8_t (*validate_pm_data)();
};

ActionBmcChecks real_action_bmc_checks();

// execute_action with the given BMC answers.
ActionResult execute_action_with(const std::string& extraction_folder, ActionInvoker invoker,
                                 std::string_view context_type, bool force, const ActionBmcChecks& checks);

}  // namespace vk
