// Where the entries of a package's archive stand, created and wherever the run's moves take
// them (package_layout.h), and the rules they keep there: one place, one entry (folders merge),
// no file or link where another entry needs a folder, and no entry where the extraction folder
// keeps its marker. The package refuses an archive that breaks them; the package builder asks
// the same rules of a payload folder before it packs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vk_common_utility/text/console.h"

namespace vk::layout {

enum class PlaceConflictKind : std::uint8_t {
    None = 0,
    OnePlace = 1,      // `first` and `second` both stand at `place`
    FolderNeeded = 2,  // `first`, a file or link, stands at `place`, where `second` needs a folder
    Namesake = 3,      // `first` stands at `place`, in a moved folder's namesake directly inside it
};

// Two entries that meet at one place, named as the archive names them.
struct PlaceConflict {
    PlaceConflictKind kind = PlaceConflictKind::None;
    std::string first;
    std::string second;  // empty for a namesake
    std::string place;  // below the extraction folder
    // They meet only where the run's moves take one of them: as they are created, they do not
    // (an archive whose entries meet where they are created contradicts itself).
    bool moved = false;
};

// The conflict as the console and the logs tell it, names escaped: "\"upd\" and \"l64/upd\"
// both stand at \"upd\" once the run moves them up".
ConsoleText place_conflict_text(const PlaceConflict& conflict);

// Whether the entry `name` would stand directly in the extraction folder under the name of its
// marker, where it is created or once it is moved up.
bool takes_marker_place(std::string_view name);

// The places of the entries added one after another: files and links by every place they take,
// folders (declared, or needed on the way to an entry) by the first entry that needs each.
class EntryPlaces {
public:
    // `names`: the entries' names as the archive gives them ("x/" for a folder), in archive
    // order; they must outlive the object.
    explicit EntryPlaces(const std::vector<std::string>& names);

    // false, with the conflict, when the entry at `position` of `names` (a folder or not) meets
    // an entry added before it.
    bool add(std::size_t position, bool folder, PlaceConflict& conflict);

private:
    bool add_place(std::size_t position, const std::string& place, bool folder, PlaceConflict& conflict);
    bool add_folder(std::size_t position, const std::string& place, PlaceConflict& conflict);
    bool add_parents(std::size_t position, std::string_view place, PlaceConflict& conflict);
    PlaceConflict one_place(std::size_t earlier, std::size_t position, const std::string& place) const;
    PlaceConflict folder_needed(std::size_t leaf, std::size_t folder, const std::string& place) const;

    const std::vector<std::string>& names_;
    std::unordered_map<std::string, std::size_t> leaves_;
    std::unordered_map<std::string, std::size_t> folders_;
    std::unordered_map<std::string, std::size_t> declared_;
    std::string last_parent_;
};

}  // namespace vk::layout
