/*
 * Detects when two archive entries would stand at one path, or when one stands where another needs
 * a folder. The check covers each entry's created path and every place the runs' moves of the
 * platform, payload and rollback folders can carry it. It also words each conflict for the
 * console. EntryPlaces is fed entries one at a time by their position in the name list. It keeps
 * the first entry that claims each place as a leaf, as a folder, or as a declared folder, and
 * reports the first clash in a PlaceConflict.
 */
#include "vk_common_utility/layout/entry_places.h"

#include "vk_common_utility/files/run_lock.h"
#include "vk_common_utility/layout/package_layout.h"
#include "vk_common_utility/text/package_text.h"

namespace vk::layout {
namespace {

// Whether `created`, the path at which an entry is created, needs a folder at `place` as it is
// created: `place` is the path itself or a folder on the way to it.
bool needs_as_created(const std::string& created, const std::string& place) {
    // A prefix match alone is not enough: with place "a/b", the paths "a/b" and "a/b/c" pass,
    // while "a/bc" fails the slash test.
    return created == place || (created.size() > place.size() && created.compare(0, place.size(), place) == 0 &&
                                created[place.size()] == '/');
}

}  // namespace

// The None kind gives an empty text; the moved flag only changes the wording of the first two
// kinds.
ConsoleText place_conflict_text(const PlaceConflict& conflict) {
    const PackageText first(conflict.first);
    const PackageText second(conflict.second);
    const PackageText place(conflict.place);
    switch (conflict.kind) {
        case PlaceConflictKind::OnePlace:
            return conflict.moved
                       ? console_format("\"{}\" and \"{}\" both stand at \"{}\" once the run moves them up", first,
                                        second, place)
                       : console_format("\"{}\" and \"{}\" are both extracted to \"{}\"", first, second, place);
        case PlaceConflictKind::FolderNeeded:
            return conflict.moved
                       ? console_format(
                             "\"{}\" stands at \"{}\", where \"{}\" needs a folder, once the run moves them up",
                             first, place, second)
                       : console_format("\"{}\" stands at \"{}\", where \"{}\" needs a folder", first, place, second);
        case PlaceConflictKind::Namesake: {
            // The moved folder is the first component of the place: for "P/P/x", with P a moved
            // folder, it is "P", named twice in the text.
            const PackageText moved(conflict.place.substr(0, conflict.place.find('/')));
            return console_format("\"{}\" stands at \"{}\", in a folder \"{}\" directly inside the folder \"{}\" whose "
                                  "content the run moves up",
                                  first, place, moved, moved);
        }
        case PlaceConflictKind::None: break;
    }
    return ConsoleText();
}

// True when the created path ends with the marker name and one of its places is exactly the
// marker. The cheap suffix test runs first, so places is built only for names that could match.
bool takes_marker_place(std::string_view name) {
    const std::string created = created_path(name);
    const std::string_view marker(kExtractionMarkerName);
    const bool last_is_marker = created.size() >= marker.size() &&
                                std::string_view(created).substr(created.size() - marker.size()) == marker;
    if (!last_is_marker) return false;
    for (const std::string& place : places(created)) {
        if (place == marker) return true;
    }
    return false;
}

EntryPlaces::EntryPlaces(const std::vector<std::string>& names) : names_(names) { leaves_.reserve(names.size()); }

// Returns false with conflict filled at the first clash. A folder entry whose created path another
// folder entry already declared clashes at once, before any place is added.
bool EntryPlaces::add(std::size_t position, bool folder, PlaceConflict& conflict) {
    const std::string created = created_path(names_[position]);
    if (folder && !declared_.emplace(created, position).second) {
        conflict = one_place(declared_[created], position, created);
        return false;
    }
    // An entry outside the moved folders holds only its created path. An entry inside them is
    // checked at every place the moves can carry it, all under one position.
    if (!is_moved(created)) return add_place(position, created, folder, conflict);
    const std::vector<std::string> all = places(created);
    // The move of such a folder merges its namesake into the folder itself rather than up.
    for (const std::string& place : all) {
        if (!in_own_namesake(place)) continue;
        conflict = {PlaceConflictKind::Namesake, names_[position], std::string(), place, true};
        return false;
    }
    for (const std::string& place : all) {
        if (!add_place(position, place, folder, conflict)) return false;
    }
    return true;
}

bool EntryPlaces::add_place(std::size_t position, const std::string& place, bool folder, PlaceConflict& conflict) {
    if (!add_parents(position, place, conflict)) return false;
    if (folder) return add_folder(position, place, conflict);
    // The first leaf at a place keeps it; a second leaf there is a one-place conflict with the
    // earlier entry.
    const auto [earlier, added] = leaves_.emplace(place, position);
    if (!added) {
        conflict = one_place(earlier->second, position, place);
        return false;
    }
    // A leaf placed where a folder is already needed clashes with the entry that first needed it.
    const auto needed = folders_.find(place);
    if (needed != folders_.end()) {
        conflict = folder_needed(position, needed->second, place);
        return false;
    }
    return true;
}

bool EntryPlaces::add_folder(std::size_t position, const std::string& place, PlaceConflict& conflict) {
    // The empty top place and an already held folder pass unchecked. Leaves test folders_
    // themselves as they are added, so a clash is caught whichever comes first.
    if (place.empty() || !folders_.emplace(place, position).second) return true;
    const auto leaf = leaves_.find(place);
    if (leaf == leaves_.end()) return true;
    conflict = folder_needed(leaf->second, position, place);
    return false;
}

// The folders that hold `place`; those of the last place added are known already.
bool EntryPlaces::add_parents(std::size_t position, std::string_view place, PlaceConflict& conflict) {
    const std::size_t slash = place.rfind('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view parent = place.substr(0, slash);
    // Entries added one after another often share a parent, so the upward walk is skipped when the
    // parent equals the last one.
    if (parent == last_parent_) return true;
    last_parent_ = std::string(parent);
    for (std::string_view folder = parent;;) {
        const std::string key(folder);
        // The walk stops at the first known folder, because that folder's own parents were added
        // before it.
        if (folders_.count(key) != 0) return true;
        if (!add_folder(position, key, conflict)) return false;
        const std::size_t up = folder.rfind('/');
        if (up == std::string_view::npos) return true;
        folder = folder.substr(0, up);
    }
}

PlaceConflict EntryPlaces::one_place(std::size_t earlier, std::size_t position, const std::string& place) const {
    // The conflict counts as moved unless both entries are created at the place itself.
    const bool as_created = created_path(names_[earlier]) == place && created_path(names_[position]) == place;
    return {PlaceConflictKind::OnePlace, names_[earlier], names_[position], place, !as_created};
}

PlaceConflict EntryPlaces::folder_needed(std::size_t leaf, std::size_t folder, const std::string& place) const {
    const std::string leaf_created = created_path(names_[leaf]);
    const std::string folder_created = created_path(names_[folder]);
    if (leaf_created == place && folder_created == place) {
        // A file or link and a folder created at one path: one place, two kinds.
        return {PlaceConflictKind::OnePlace, names_[std::min(leaf, folder)], names_[std::max(leaf, folder)], place,
                false};
    }
    // The conflict is not moved only when the leaf is created at the place and the folder entry,
    // as created, is that place or lies below it.
    const bool as_created = leaf_created == place && needs_as_created(folder_created, place);
    return {PlaceConflictKind::FolderNeeded, names_[leaf], names_[folder], place, !as_created};
}

}  // namespace vk::layout
