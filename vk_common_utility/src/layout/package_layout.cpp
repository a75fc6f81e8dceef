/*
 * Maps the path at which an archive entry is created to each path it may hold once a run moves the
 * content of the platform, payload and rollback folders up to the top. Both move orders are
 * covered. The other functions test places against these folders and pick among the places.
 */
#include "vk_common_utility/layout/package_layout.h"

#include <algorithm>
#include <array>

namespace vk::layout {
namespace {

using MoveOrder = std::array<std::string_view, 3>;

// The orders in which runs move the folders up: the update (whose first move is all that
// "--extract" does) and "--urb".
constexpr std::array<MoveOrder, 2> kMoveOrders = {
    MoveOrder{kPlatformFolder, kPayloadFolder, kRollbackFolder},
    MoveOrder{kPayloadFolder, kPlatformFolder, kRollbackFolder},
};

std::size_t depth_of(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')); }

}  // namespace

// Strips one leading folder: "F/x/y" becomes "x/y", while "F" itself and "Fx/y" stay as they are.
std::string_view place_after_move(std::string_view folder, std::string_view place) {
    if (place.size() > folder.size() && place.substr(0, folder.size()) == folder && place[folder.size()] == '/') {
        return place.substr(folder.size() + 1);
    }
    return place;
}

std::string created_path(std::string_view name) {
    std::string path;
    for_each_component(name, [&](std::string_view component) {
        if (!path.empty()) path += '/';
        path += component;
    });
    return path;
}

bool is_moved_folder(std::string_view place) {
    return place == kPlatformFolder || place == kPayloadFolder || place == kRollbackFolder;
}

// A moved folder itself is not moved, only a path below it.
bool is_moved(std::string_view created) {
    const std::string_view first = created.substr(0, created.find('/'));
    return first.size() < created.size() && is_moved_folder(first);
}

// With P the platform folder and Q the payload folder, "P/Q/f" gives "P/Q/f", then "Q/f" and "f"
// from the first order. The second order adds nothing, because Q only comes first once P has
// moved.
std::vector<std::string> places(std::string_view created) {
    std::vector<std::string> found{std::string(created)};
    if (!is_moved(created)) return found;
    for (const MoveOrder& order : kMoveOrders) {
        std::string_view at = created;
        for (std::string_view folder : order) {
            at = place_after_move(folder, at);
            if (std::find(found.begin(), found.end(), at) == found.end()) found.emplace_back(at);
        }
    }
    return found;
}

// True for "F/F" or "F/F/..." when F is a moved folder.
bool in_own_namesake(std::string_view place) {
    const std::string_view first = place.substr(0, place.find('/'));
    if (!is_moved_folder(first) || first.size() == place.size()) return false;
    const std::string_view rest = place.substr(first.size() + 1);
    return rest.substr(0, rest.find('/')) == first;
}

std::string place_in_own_namesake(std::string_view created) {
    for (const std::string& place : places(created)) {
        if (in_own_namesake(place)) return place;
    }
    return std::string();
}

// places is never empty, since it starts with the created path; among equally shallow places, the
// earliest listed wins.
std::string shallowest_place(std::string_view created) {
    const std::vector<std::string> all = places(created);
    return *std::min_element(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return depth_of(a) < depth_of(b);
    });
}

}  // namespace vk::layout
