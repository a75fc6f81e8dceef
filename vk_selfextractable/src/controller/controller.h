// The controller record of an update flow.
#pragma once

#include <string>
#include <vector>

#include "vk_context_evaluator/package_update_elements.h"

namespace vk {

struct SelfExtractableController {
    std::vector<std::string> payload_files;
    std::string extraction_dir;
    // The package description; the empty record when it cannot be read.
    PackageXml package_xml;
    std::string kev_info_text;
    bool prepared = false;
};

}  // namespace vk
