// Writes the ZIP archive of a package with libarchive, at the descriptor's current position.
#pragma once

#include <string>
#include <vector>

#include "tools/package_builder.h"

namespace vk::tools::detail {

// Per entry, in archive order: whether it keeps its Unix host and mode.
using UnixModeKept = std::vector<bool>;

bool write_zip(int descriptor, const PackageSpec& spec, UnixModeKept& kept, std::string& error);

}  // namespace vk::tools::detail
