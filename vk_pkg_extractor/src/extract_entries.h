// Writes every entry of an open archive reader below a folder.
#pragma once

#include <string>
#include <vector>

#include "central_directory.h"
#include "link_target.h"
#include "vk_pkg_extractor/pkg_extractor.h"

struct archive;

namespace vk::detail {

// Extracts all remaining entries of `reader` into `folder` in archive order, each under its name
// in `names` and as declared by its directory record in `records` (by position: the archive's
// index, whose names agree with the reader's entries). A name that ends in "/" is a folder.
// Unsafe names (absolute, "..", through a symbolic link on disk, the extraction folder's marker
// directly in `folder`) and symbolic links whose target could leave the folder are refused;
// files get mode 0600 and folders 0700 whatever the archive
// says. A file is created by its last name in its folder's held descriptor: under its own name
// where nothing stands there yet (removed again when its content fails), else under a partial
// name that takes its own only once its content is complete, has passed its CRC check and holds
// exactly its declared size. A link's target is its content, read as a file's content is (the
// reader must be shown links as files, see entries_shown_as_files), and must hold its declared
// size and CRC; devices, FIFOs and sockets are written as files.
// The first failure stops the extraction with its text in `error` and, when an entry failed,
// that entry's name and why in `failure` (control bytes escaped in both); what was written
// stays. Every file, folder and link is created from the descriptors of the folders that hold
// it, walked down from `folder` (the extraction folder, held open by the caller, which
// `folder_text` names in messages); no working folder is changed and no path is resolved again.
bool extract_entries(archive* reader, const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                     int folder, const std::string& folder_text, std::string& error, ExtractFailure& failure);

// Why the link entry `link_name` may not hold `target` (see the other link_target_fault), resolved
// component by component from the link's own folder where it is used: the folder in which it
// is created and every one the run's moves take it into (see layout::places). The target must
// be a non-empty relative path without control bytes whose ".." components never climb above
// the extraction folder from there.
LinkTargetFault link_target_fault(const std::string& link_name, const std::string& target);

// Whether the link entry `link_name` may hold `target` (see link_target_fault).
bool is_contained_link_target(const std::string& link_name, const std::string& target);

}  // namespace vk::detail
