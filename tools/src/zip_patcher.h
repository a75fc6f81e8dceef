// Rewrites the central directory and end records of a ZIP archive that starts at
// `archive_start` in the file: MS-DOS host with external attributes 0 (except the entries
// that keep their Unix mode), the UTF-8 flag on every name outside ASCII that is UTF-8 (in its
// local header too) and, when `shift` is set, every offset moved by archive_start.
#pragma once

#include <sys/types.h>

#include <string>

#include "zip_writer.h"

namespace vk::tools::detail {

bool patch_zip(int descriptor, off_t archive_start, bool shift, const UnixModeKept& kept, std::string& error);

}  // namespace vk::tools::detail
