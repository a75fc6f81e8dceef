// The action invoker: one action of a package per call.
#include "vk_action_invoker/vk_installation_phases_handler.h"

namespace vk {

void ActionInvoker::set_passthrough(std::string_view text, bool for_inventory) {
    (for_inventory ? inventory.inventory_passthrough : execution.update_passthrough) = std::string(text);
}

void ActionInvoker::set_install_path(std::string_view text) { execution.install_path_command = std::string(text); }

ActionResult execute_action(std::string, ActionInvoker, std::string_view, bool) { return {}; }

}  // namespace vk
