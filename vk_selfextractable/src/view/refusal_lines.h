// Console lines that tell the administrator why a run was refused before anything was
// unpacked, and what to do about it.
#pragma once

#include <string>

#include "controller/controller.h"
#include "vk_common_utility/text/console.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {

// Why the archive of a damaged or incomplete package cannot be read, as one line.
ConsoleText damaged_package_line(ArchiveFault fault);

// Why the archive cannot be used, as one line: for entries that meet where the run places them
// (a Layout fault with its conflict), the line that names both and the place; else the damaged
// package's line.
ConsoleText archive_refusal_line(ArchiveFault fault, const layout::PlaceConflict& conflict);

// Why the extraction stopped, as one line, never empty: the damaged package's line with the entry
// and its cause when its data is damaged, encrypted or compressed in a way the package cannot
// read; "Failed to extract" with the entry and the reason for an entry refused or not written;
// the line of archive_refusal_line (with why, for a damaged package) when the archive could not be
// read; else the reason the unpacking failed.
ConsoleText extract_failure_line(const ExtractFailure& failure);

// Prints a refusal's line and writes it to the support log.
void report_refusal(const ConsoleText& line);
void report_refusal(OwnText line);

// Prints that line and writes it to the support log.
void report_extract_failure(const ExtractFailure& failure);

// Prints why the package could not be unpacked for an update (the extraction folder or an
// entry), when it is known, and writes it to the support log.
void report_pre_install_failure(const SelfExtractableController& controller);

// The package's own file could not be opened at start-up.
inline constexpr OwnText kOwnFileUnreadable =
    "The package cannot read its own file. Check that the package file can be read and run it again.";

// -x on a package that cannot be uninstalled.
inline constexpr OwnText kUninstallNotSupported =
    "This package does not support uninstalling (-x). Nothing was changed.";

// --installpath on a package that takes no install path.
inline constexpr OwnText kInstallPathNotSupported =
    "This package does not support --installpath (only application packages that name an install path do). Nothing "
    "was updated.";

// The folder into which the package unpacks itself could not be made: the system's `error`, or
// `reason` when one says why.
ConsoleText extraction_folder_line(const std::string& folder, int error, const std::string& reason);

// The free space of the file system that receives the extraction could not be measured.
inline constexpr OwnText kFreeSpaceUnknown =
    "The free space for the extraction cannot be measured; nothing was extracted. See the support log.";

}  // namespace vk
