// Preparation of the extraction folder before the plug-ins run.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller.h"

namespace vk {

// Creates the temporary folder, extracts the payload into it, makes it the working folder,
// flattens "l64", adds execute permission and writes the log headers. 0 when ready.
std::uint8_t pre_install_check(SelfExtractableController& controller);

// Extracts the payload archive into an existing folder; true when it failed.
bool extract(const std::string& folder);

}  // namespace vk
