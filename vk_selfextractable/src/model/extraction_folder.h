// The run's temporary extraction folder, held open from its creation until the end of the run
// removes it: the extraction, the preparation of the folder and its removal work through the
// descriptor, whatever is later put at its path.
#pragma once

#include <string>

#include "vk_common_utility/files/held_folder.h"

namespace vk {

// Keeps `folder` as the run's extraction folder (a folder held before is let go, not removed),
// shared with the components that work in it (vk_common_utility/files/run_folder.h).
void hold_run_folder(HeldFolder folder);

// The run's extraction folder; not valid when the run holds none.
const HeldFolder& run_folder();

// Removes the run's extraction folder through its descriptor and lets it go; a folder the run
// did not make (the working folder of a debug build) stays as it is.
TreeRemoval remove_run_folder();

}  // namespace vk
