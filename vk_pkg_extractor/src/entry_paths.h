// What each entry of the archive is, as the central directory declares it, and the rules that
// the entries as a whole keep, where they are created and wherever the run's moves take them
// (vk_common_utility/package_layout.h), before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive_reader.h"
#include "central_directory.h"
#include "vk_common_utility/entry_places.h"
#include "vk_common_utility/package_layout.h"

namespace vk::detail {

using layout::created_path;
using layout::for_each_component;

// false with the reason when the link entry `name` would stand, at some point of the run, where
// the run moves the content of a folder up (see layout::is_moved_folder): the move would list
// and take whatever the link leads to.
bool link_keeps_off_moved_folders(std::string_view name, std::string& error);

// Whether the entry is a folder as the central directory declares it: by a trailing "/" of its
// recorded name, of `name` (the name the reader takes) or of the name in its Unicode Path field,
// or by its attributes as the system that wrote it means them.
bool declared_folder(const CentralEntry& record, std::string_view name);

// Whether the entry is a symbolic link as the central directory declares it: by the Unix mode
// of a link, where nothing declares a folder (see declared_folder).
bool declared_link(const CentralEntry& record, std::string_view name);

// What the archive reader is shown of the archive: every entry whose Unix mode is that of a
// link, a device, a FIFO or a socket as a regular file. The reader then decodes the content of
// each as it decodes a file's, with every method it reads (it reads a link's target itself
// with fewer, and gives no content for the others); the package makes a link of a link's
// content and writes the others as files, as other readers of archives do.
ShownBytes entries_shown_as_files(const std::vector<CentralEntry>& records);

// false with the reason when the entries break a rule that the directory alone decides: two
// entries created at one path (the extraction would keep the last, a reader of the archive find
// the first), two files or links that stand at one place once the run moves them (the move
// would take one for the other), a file or link at a place where another entry needs a folder
// (folders merge), an entry in a moved folder's namesake directly inside that folder (the move
// would merge it into the folder being moved), a folder that declares content, an entry of no content whose CRC is not that
// of no content. `names` are the names the reader takes and `records` the directory's records of the
// same entries, in the same order. Where two entries meet, `conflict` names them and the place
// (layout::EntryPlaces); it is emptied otherwise.
bool entries_keep_their_declarations(const std::vector<std::string>& names, const std::vector<CentralEntry>& records,
                                     std::string& error, layout::PlaceConflict& conflict);

}  // namespace vk::detail
