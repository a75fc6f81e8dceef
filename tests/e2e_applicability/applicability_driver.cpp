// Runs the applicability operations of an update in sequence inside an extraction folder, as
// the update flows will: the inventory module, the package validation (which writes
// validation.xml) and the version interpreter. Prints what each returned; the exit status
// is the validation code, or 50 when the inventory failed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "controller/result_status.h"
#include "vk_action_invoker/vk_inventory_module.h"
#include "vk_action_invoker/vk_validation_module.h"
#include "vk_logger/logger.h"

namespace {

constexpr int kInventoryFailed = 50;
constexpr int kUsage = 100;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::chdir(argv[1]) != 0) {
        return kUsage;
    }
    const std::string folder = argv[1];
    vk::hold_log_folders(vk::reach_log_folders());
    vk::init_logger("", false, 0);
    vk::set_temp_dir(folder);

    vk::InventoryGroup inventory;
    const vk::InventoryResult collected = vk::collect_inventory(inventory, folder);
    std::printf("inventory code=%d ret=%u\n", collected.code, inventory.inventory_ret_code);
    if (collected.code != 0) {
        std::printf("inventory message:\n%s\n", collected.message.c_str());
        return kInventoryFailed;
    }

    vk::ValidationContext context;
    const vk::ValidationResult validation = vk::validate_package(context);
    std::printf("validation code=%d matched=%zu\nvalidation message:\n%s\n", validation.code,
                context.matched_devices.size(), validation.message.text().c_str());

    const vk::VersionsResult versions = vk::get_invxml_status(folder);
    std::printf("versions code=%d\n", versions.code);
    for (const vk::VersionEntry& entry : versions.entries) {
        std::printf("version %s | %s | %s -> %s (%d)\n", entry.device_display.c_str(),
                    entry.application_display.c_str(), entry.installed_version.c_str(), entry.package_version.c_str(),
                    entry.comparison);
    }
    std::fflush(stdout);
    return validation.code;
}
