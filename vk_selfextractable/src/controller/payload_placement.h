// Signature-metadata check and payload placement, after the version decision.
#pragma once

#include <cstdint>

#include "controller/controller.h"

namespace vk {

// 0 when every device whose payload image requires post-quantum validation names its
// signature and key-store files and both exist in the extraction folder; 1 at the first gap.
std::uint8_t validate_pqc_required_metadata(const SelfExtractableController& controller);

// Lists the files below "payload" of the working folder (the extraction folder) into
// payload_files; with copy_required, brings the payload's contents up into the extraction
// folder (copied on TierF and newer servers, moved on older ones). 0 success, 1 failure.
std::uint8_t move_payload_dir(SelfExtractableController& controller, bool copy_required);

// The same with the server generation given instead of asked from the BMC.
std::uint8_t move_payload_dir_for(SelfExtractableController& controller, bool copy_required, bool tierf_or_higher);

}  // namespace vk
