// Preparation of the extraction folder before the plug-ins run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "controller/controller.h"

namespace vk {

// Creates the temporary folder, extracts the payload into it, makes it the working folder,
// flattens "l64", adds execute permission and writes the log headers. 0 when ready.
std::uint8_t pre_install_check(SelfExtractableController& controller);

// Moves the entries of folder/subfolder up into folder and adds execute permission to the
// whole folder, logging the outcome under `function`.
void flatten_and_permit(const std::string& folder, const std::string& subfolder, std::string_view function);

// Extracts the payload archive into an existing folder; true when it failed, with the entry
// that stopped it and why in `failure` when given.
bool extract(const std::string& folder, ExtractFailure* failure = nullptr);

}  // namespace vk
