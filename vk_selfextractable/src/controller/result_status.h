// Controller operations that turn documents of the extraction folder into statuses: the
// inventory status (versions), the execution result and its report in the logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "model/interpreter.h"
#include "vk_action_invoker/vk_installation_phases_handler.h"

namespace vk {

struct DeviceUpdateResult {
    std::string device_name;
    std::string application_name;
    std::string version;
    std::vector<std::string> messages;
};

// Statuses of get_updatexml_status.
inline constexpr std::uint8_t kUpdateStatusSuccess = 0;
inline constexpr std::uint8_t kUpdateStatusFailure = 1;
inline constexpr std::uint8_t kUpdateStatusReboot = 2;

struct UpdateStatus {
    std::vector<DeviceUpdateResult> results;
    std::uint8_t status = kUpdateStatusFailure;
    bool applied = false;  // at least one device (or the overall status) reported success
};

// The result of get_versions for the extraction folder.
VersionsResult get_invxml_status(const std::string& folder);

// Reads the execution-result document that the execution action reported from the
// extraction folder; when it reported none, the one named by KEVConfig.xml (the forced
// variant when `force`). An execution killed at its time-out is a failure whatever
// document it left.
UpdateStatus get_updatexml_status(const SelfExtractableController& controller, bool force,
                                  const ActionResult& execution);

// Reports the execution result in the logs and writes the "Update Result" section.
void log_update_status(bool reboot_required, std::uint8_t status, const std::vector<DeviceUpdateResult>& results);

}  // namespace vk
