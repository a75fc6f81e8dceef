// The layout of an extracted package, decided here once: the path under which an entry is
// created, every place where the run finds it afterwards, and the moves that take it there.
// The extractor, its checks of duplicate names and of links, and every later move of the front
// end ask this module.
//
// After the extraction the run moves the content of three folders of the extraction folder's
// top up into the top: the platform folder "l64", the payload (copied instead on TierF and newer
// servers) and the rollback program's folder "updaterollback". The update moves them in that
// order ("--extract" moves only the platform folder); "--urb" places the payload before it
// moves the platform folder. Every move works from descriptors of the folders it opened from the
// extraction folder's, never through a symbolic link and never by a path joined to the top's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk::layout {

using vk::for_each_component;

inline constexpr std::string_view kPlatformFolder = "l64";
inline constexpr std::string_view kPayloadFolder = "payload";
inline constexpr std::string_view kRollbackFolder = "updaterollback";

// The path below the extraction folder at which the entry `name` is created: its components
// without the empty and "." ones, which the writer drops, joined by "/" ("" for the extraction
// folder itself). ".." components stay: such a name is refused where it is written.
std::string created_path(std::string_view name);

// Every place below the extraction folder where what was created at `created` stands from the
// extraction on, in any run of the package: the created path first, then each place that the
// moves take it to, each place once.
std::vector<std::string> places(std::string_view created);

// Where what stands at `place` stands once the content of the top's folder `folder` is moved (or
// copied) up: one level up when it lies below that folder, else where it was.
std::string_view place_after_move(std::string_view folder, std::string_view place);

// Whether `created` is moved at all: it lies below one of the moved folders.
bool is_moved(std::string_view created);

// Whether `place` is one of the folders whose content the run moves (a link there would make
// the move list and take whatever it leads to).
bool is_moved_folder(std::string_view place);

// The place of `created` at which it lies in a moved folder's namesake directly inside that
// folder ("l64/l64/..."): the move of that folder would take the inner one for the folder itself
// and merge it there instead of moving it up, so no place says where it ends. Empty when none.
std::string place_in_own_namesake(std::string_view created);

// Whether `place` lies in a moved folder's namesake directly inside that folder.
bool in_own_namesake(std::string_view place);

// The place of `created` that lies least deep below the extraction folder.
std::string shallowest_place(std::string_view created);

// ---- Moves, from the descriptor of the extraction folder ("top"). ----

// What happened to one entry of a folder whose content was moved or copied up.
struct EntryMove {
    std::string name;          // the entry's name in the folder
    bool kept = false;         // not moved: it has the name of the extraction folder's marker
    bool type_unknown = false; // not moved: what it is could not be read
    bool folder = false;       // it is a folder (merged into one of its name, or moved whole)
    int error = 0;             // 0 moved; else why not (EEXIST: its place is taken)
    std::string failed_at;     // where below the top it failed (may lie deeper than the entry)
};

// Opens the extraction folder at `path` for the moves: the folder itself, never a link there;
// the run's own folder through the descriptor the run holds (run_folder.h).
UniqueFd open_top(const std::string& path);

// Moves every entry of the folder `folder` of the top up into the top, in listing order, by
// renaming within the held folders. A file or link never replaces what stands at its place
// (the entry stays and fails with EEXIST); a folder is renamed whole to a free place and merged
// into a folder of its name. An entry with the name of the extraction folder's marker stays.
// 0 when the folder was opened and listed (each entry's outcome in `moves`), else the errno of
// that failure (a link or a file where the folder should be is not opened).
int raise_folder(int top, std::string_view folder, std::vector<EntryMove>& moves);

// Removes the emptied folder `folder` of the top; 0 or the errno.
int remove_raised_folder(int top, std::string_view folder);

// Copies the tree of the folder `source` (held) into the folder `destination` (held): folders
// merge, files get their content and permission bits and never replace what stands at their
// place, links are copied as links. The first failure stops the copy: false, with where it
// failed (relative to `source`) and the errno. What was copied before it stays.
bool copy_tree(int source, int destination, std::string& failed_at, int& error);

// The paths of everything but folders below the folder `folder` of the top, each as
// `folder` + "/" + its path inside, walked without following links. 0, or the errno of the
// first folder that could not be opened or listed (`files` then holds what was found before).
int list_files_below(int top, std::string_view folder, std::vector<std::string>& files);

}  // namespace vk::layout
