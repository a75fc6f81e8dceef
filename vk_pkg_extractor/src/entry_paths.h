// What each entry of the archive is, as the central directory declares it, and the rules that
// the entries as a whole keep, where they are created and wherever the run's moves take them
// (vk_common_utility/layout/package_layout.h), before anything is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive_reader.h"
#include "central_directory.h"
#include "vk_common_utility/layout/entry_places.h"
#include "vk_common_utility/layout/package_layout.h"

namespace vk::detail {

using layout::created_path;
using layout::for_each_component;

// false with the reason when the link entry `name` would stand, at some point of the run, where
// the run moves the content of a folder up (see layout::is_moved_folder): the move would list
// and take whatever the link leads to.
bool link_keeps_off_moved_folders(std::string_view name, std::string& error);

// The file type (S_IFREG, S_IFDIR, S_IFLNK, ...) that external attributes give an entry, as the
// system that wrote them means them: a Unix mode's type (a file where it holds none), the
// MS-DOS folder attribute; a file for every other system.
mode_t attributes_file_type(std::uint8_t host_system, std::uint32_t external_attributes);

// Whether the entry is a folder as the central directory declares it: by a trailing "/" of its
// recorded name or of `name` (its name in UTF-8, which a Unicode Path field may give, see
// utf8_entry_name), or by its attributes.
bool declared_folder(const CentralEntry& record, std::string_view name);

// Whether the entry is a symbolic link as the central directory declares it: by the Unix mode
// of a link, where nothing declares a folder (see declared_folder).
bool declared_link(const CentralEntry& record, std::string_view name);

// Why readers of the archive would not all take the entry for one kind by its records: an 'xl'
// extra field whose attributes give another file type than the central header's, which the
// archive reader would take over them and other readers ignore. The text completes a sentence
// that begins with "Entry N of the archive"; "" when there is none.
std::string unshared_kind_fault(const CentralEntry& record);

// Why the archive reader's entry (of the file type `reader_type`) is not of the kind that the
// central directory declares for the entry named `name` (see declared_folder): a folder, or a
// file (links, devices, FIFOs and sockets are shown to it as files, see entries_shown_as_files).
// A reader that holds no name for the entry (`reader_holds_name` false) cannot see its "/", and
// takes a folder declared by its name alone for a file. The text completes a sentence that
// begins with "Entry N of the archive"; "" when the two agree.
std::string reader_kind_fault(const CentralEntry& record, std::string_view name, mode_t reader_type,
                              bool reader_holds_name);

// What the archive reader is shown of the archive: every entry whose Unix mode is that of a
// link, a device, a FIFO or a socket as a regular file, in its central header and in the 'xl'
// fields that repeat that mode. The reader then decodes the content of each as it decodes a
// file's, with every method it reads (it reads a link's target itself with fewer, and gives no
// content for the others); the package makes a link of a link's content and writes the others
// as files, as other readers of archives do.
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
