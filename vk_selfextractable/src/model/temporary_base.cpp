/*
 * Holds one reached base folder per entry of kTemporaryBaseFolders for the whole run. The first
 * lookup is cached even when it failed. made_temporary_base() retries only a folder that was
 * missing, this time making it. `index` must be below the table's size.
 */
#include "model/temporary_base.h"

#include <cerrno>
#include <iterator>
#include <utility>

#include "vk_common_utility/files/path_resolver.h"

namespace vk {
namespace {

// reached[i] tells whether bases[i] has been looked up yet, because an unreached entry and a
// failed one cannot be told apart by `error` alone.
struct HeldBases {
    bool reached[std::size(kTemporaryBaseFolders)] = {};
    TemporaryBase bases[std::size(kTemporaryBaseFolders)];
};

HeldBases& held_bases() {
    static HeldBases held;
    return held;
}

}  // namespace

TemporaryBase reach_temporary_base(const std::string& path, bool make, mode_t mode) {
    TemporaryBase base;
    base.path = path;
    ResolvedPlace place = resolve_root_folder(path, make, mode);
    if (place.error != 0) {
        base.error = place.error;
        base.reason = std::move(place.reason);
        return base;
    }
    base.folder = std::move(place.holder);
    return base;
}

const TemporaryBase& temporary_base(std::size_t index) {
    HeldBases& held = held_bases();
    if (!held.reached[index]) {
        held.bases[index] = reach_temporary_base(kTemporaryBaseFolders[index]);
        held.reached[index] = true;
    }
    return held.bases[index];
}

const TemporaryBase& made_temporary_base(std::size_t index, mode_t mode) {
    const TemporaryBase& base = temporary_base(index);
    // Other errors are not retried. The element is replaced in place, so references given out
    // earlier see the new value.
    if (base.error == ENOENT)
        held_bases().bases[index] = reach_temporary_base(kTemporaryBaseFolders[index], true, mode);
    return held_bases().bases[index];
}

}  // namespace vk
