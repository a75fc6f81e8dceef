// The framework version of this build.
#pragma once

#include <string>

#include "vk_common_utility/text/console.h"

namespace vk {

// Eight decimal digits; printed as the groups at positions 3-4, 7-8, 5-6 and 1-2.
inline constexpr char kFrameworkVersionDigits[] = "52260407";

// "Update Package version : 26.07.04.52" for this build.
ConsoleText get_package_version_text();
// The four groups joined by points ("26.07.04.52").
std::string framework_version_dotted();

}  // namespace vk
