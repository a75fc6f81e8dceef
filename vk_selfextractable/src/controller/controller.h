// The controller record of an update flow.
#pragma once

#include <string>
#include <vector>

namespace vk {

struct SelfExtractableController {
    std::vector<std::string> payload_files;
    std::string extraction_dir;
    std::string kev_info_text;
    bool prepared = false;
    // Release identifier of the package description.
    std::string release_id;
};

}  // namespace vk
