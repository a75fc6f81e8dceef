// The application install path of an "--installpath=" run.
#pragma once

#include <cstdint>
#include <string>

namespace vk {

struct InstallPathResult {
    std::uint8_t code = 1;  // 0 formed, 1 not formed
    std::string path;       // empty when not formed
};

// Builds the install path from the "InstallPath" feature of ./KEVConfig.xml (the working
// folder): the feature value's text before its first "$", then `install_path`, then the text
// after the second "$" (what stands between the two "$" is dropped). Only a component type
// of exactly "APAC" has an install path.
InstallPathResult form_application_install_path(const std::string& component_type, const std::string& install_path);

}  // namespace vk
