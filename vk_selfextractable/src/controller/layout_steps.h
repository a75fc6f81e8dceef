// The layout steps after the extraction (moving a folder's content up, the execute bits) as the
// flows take them: a step that fails is told on the console with its reason and ends the run.
#pragma once

#include <string>

#include "vk_common_utility/text/console.h"

namespace vk {

// Moves the content of the folder `subfolder` of the extraction folder (open on `top`, at `root`)
// up into it; false, told on the console with where and why and `then` (what was left undone),
// when a move failed or the folder could not be opened or listed. A missing folder is no failure.
bool raise_folder_or_report(int top, const std::string& root, const std::string& subfolder, OwnText then);

// Adds the owner execute bit below the extraction folder; false, told like a failed move.
bool permit_or_report(int top, const std::string& root, OwnText then);

// The console line and logs for a layout step that failed: what could not be done and why.
void report_layout_failure(const ConsoleText& what, OwnText then);

}  // namespace vk
