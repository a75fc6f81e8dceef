/*
 * The run's extraction folder lives in one function-local static that hold_run_folder replaces,
 * run_folder reads and remove_run_folder removes; both changes first call forget_run_folder, and
 * only a valid folder is shared.
 */
#include "model/extraction_folder.h"

#include <utility>

#include "vk_common_utility/files/run_folder.h"

namespace vk {
namespace {

HeldFolder& held_run_folder() {
    static HeldFolder folder;
    return folder;
}

}  // namespace

void hold_run_folder(HeldFolder folder) {
    forget_run_folder();
    held_run_folder() = std::move(folder);
    if (held_run_folder().valid()) share_run_folder(held_run_folder().fd(), held_run_folder().path());
}

const HeldFolder& run_folder() { return held_run_folder(); }

TreeRemoval remove_run_folder() {
    forget_run_folder();
    return held_run_folder().remove();
}

}  // namespace vk
