// Writes the ZIP archive of a package with libarchive, at the descriptor's current position.
#pragma once

#include <string>
#include <vector>

#include "payload_tree.h"
#include "tools/package_builder.h"

namespace vk::tools::detail {

// Per entry, in archive order: whether it keeps its Unix host and mode.
using UnixModeKept = std::vector<bool>;

// The payload's entries as `tree` lists them, then the raw entries that the `PackageSpec` adds.
bool write_zip(int descriptor, const PackageSpec& spec, const std::vector<TreeEntry>& tree, UnixModeKept& kept,
               std::string& error);

}  // namespace vk::tools::detail
