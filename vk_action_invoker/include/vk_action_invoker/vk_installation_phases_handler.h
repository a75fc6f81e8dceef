// The action invoker: how the update flows run one action of a package ("Inventory",
// "UnInstall", "PreInstall", the execution, "PostInstall").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vk_action_invoker/vk_execution_module.h"
#include "vk_action_invoker/vk_inventory_module.h"
#include "vk_action_invoker/vk_validation_module.h"

namespace vk {

// Context texts of execute_action; any other text runs the execution.
inline constexpr std::string_view kContextInventory = "Inventory";
inline constexpr std::string_view kContextUnInstall = "UnInstall";
inline constexpr std::string_view kContextPreInstall = "PreInstall";
inline constexpr std::string_view kContextPostInstall = "PostInstall";
inline constexpr std::string_view kContextExecution = "Execution";

// The message of an inventory refused because the Havrik BMC is not ready.
inline constexpr std::string_view kHavrikNotReadyMessage =
    "Failed to retrieve PM data since havrik is not in ready state";

// Owned by the flow that built it; every action gets its own copy.
struct ActionInvoker {
    explicit ActionInvoker(std::string language_text) : language(std::move(language_text)) {}

    // Stores the pass-through text for the inventory plug-in (for_inventory) or the execution plug-in.
    void set_passthrough(std::string_view text, bool for_inventory);
    // Stores the command line built for "--installpath=".
    void set_install_path(std::string_view text);

    InventoryGroup inventory;
    ExecutionGroup execution;
    ValidationContext validation;
    std::string language;
    std::string inventory_message;
};

struct ActionResult {
    // 185 lockdown, 173 updates not permitted, 1 BMC not ready, else map_return_code of the module's code.
    std::uint8_t code = 1;
    // The inventory message for "Inventory", kHavrikNotReadyMessage when the BMC is not ready, else empty.
    std::string message;
    // The execution only: the execution-result file that the execution module named
    // (relative to the extraction folder; empty when it named none), and whether the
    // plug-in was killed at its time-out (then the update failed, whatever that file says).
    std::string result_file;
    bool timed_out = false;
};

// Runs one action. extraction_folder is the absolute extraction folder (the working folder);
// context_type is compared exactly; force is passed on to the execution module.
ActionResult execute_action(const std::string& extraction_folder, ActionInvoker invoker, std::string_view context_type,
                            bool force);

}  // namespace vk
