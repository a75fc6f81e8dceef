// How the failure of one entry is told to the user.
#pragma once

#include <string>

#include "central_directory.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::detail {

// The failure of the entry `name` for `fault`. A failure to read its data (Damaged) is told by
// the directory's record: an encrypted entry, or a method the reader cannot decompress, rather
// than damage.
ExtractFailure failure_of(const std::string& name, const CentralEntry& record, EntryFault fault);

}  // namespace vk::detail
