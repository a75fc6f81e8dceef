#include "model/extraction_folder.h"

#include <utility>

namespace vk {
namespace {

HeldFolder& held_run_folder() {
    static HeldFolder folder;
    return folder;
}

}  // namespace

void hold_run_folder(HeldFolder folder) { held_run_folder() = std::move(folder); }

const HeldFolder& run_folder() { return held_run_folder(); }

TreeRemoval remove_run_folder() { return held_run_folder().remove(); }

}  // namespace vk
