// The side commands of the dispatcher.
#pragma once

#include <cstdint>

#include "view/cli.h"

namespace vk {

const char* usage_text();
std::uint8_t handle_list_cmd(const CliOptions& options);
std::uint8_t handle_extract_cmd(const CliOptions& options);
std::uint8_t handle_framework_version_cmd();
std::uint8_t handle_installer_version_cmd(const CliOptions& options);

}  // namespace vk
