// What runs that were killed leave behind: their extraction folders, recognised by the marker
// that every run writes into the folder it creates and keeps locked for as long as any process
// of the run lives, and their debug logs, which their lock tells the same way. A run removes them
// once it holds the instance lock, and each only once its lock is free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/temporary_base.h"
#include "vk_common_utility/files/run_lock.h"

namespace vk {

// Writes the marker (kExtractionMarkerName, its text naming the run's process) into the folder
// open on `folder` (named `folder_text`) that this run has just created, and keeps it locked for
// the run and the programs it starts; false (logged) when not.
bool write_extraction_marker(int folder, const std::string& folder_text);

// Removes, below each base folder that the run holds, the extraction folders of runs that no
// longer exist, and the debug logs of runs that ended (the logger's). Nothing is followed through
// a symbolic link; every removal is logged.
void remove_leftovers_of_earlier_runs(const std::vector<const TemporaryBase*>& base_folders);

// Exposed for tests.
// The marker's text for a process, and the process that a marker's text names.
std::string extraction_marker_text(std::uint32_t pid);
std::optional<std::uint32_t> extraction_marker_pid(std::string_view text);
// Whether a name has the form of the folders' names: a version-4 UUID of the RFC variant in
// lowercase.
bool is_extraction_folder_name(std::string_view name);

}  // namespace vk
