// The controller record of an update flow.
#pragma once

#include <string>
#include <vector>

#include "vk_context_evaluator/package_update_elements.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

struct SelfExtractableController {
    std::vector<std::string> payload_files;
    std::string extraction_dir;
    // The extraction folder held open (run_folder()'s descriptor); -1 before it is made.
    int extraction_fd = -1;
    // The package description; the empty record when it cannot be read.
    PackageXml package_xml;
    std::string kev_info_text;
    bool prepared = false;
    // Why the payload could not be unpacked, when an entry stopped it.
    ExtractFailure extraction_failure;
    // The extraction folder that could not be created, the system's error, and why it cannot be
    // had where the path leads (empty when the error says it all).
    std::string folder_not_created;
    int folder_error = 0;
    std::string folder_reason;
    // The run was refused, with its reason on the console, once the payload was unpacked.
    bool refusal_reported = false;
};

}  // namespace vk
