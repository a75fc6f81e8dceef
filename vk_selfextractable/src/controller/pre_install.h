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

// Moves the entries of subfolder up into the extraction folder and adds execute permission to
// the whole folder through its held descriptor, logging the outcome under `function`; false,
// told on the console with the reason, when either step failed.
bool flatten_and_permit(const SelfExtractableController& controller, const std::string& subfolder,
                        std::string_view function);

// Extracts the payload archive into the folder open on `folder` (named `folder_text`); true when
// it failed, with the entry that stopped it and why in `failure` when given.
bool extract(int folder, const std::string& folder_text, ExtractFailure* failure = nullptr);

// Holds the working folder as the run's extraction folder (a debug build extracts nothing);
// false (logged) when it cannot be opened.
bool hold_working_folder(const std::string& folder);

}  // namespace vk
