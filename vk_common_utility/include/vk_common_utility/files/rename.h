// Renaming an entry between two held folders without replacing what stands at its new place.
#pragma once

#include <string>

namespace vk {

// Renames `name` of the folder `from` to `name` of the folder `to` only where nothing stands
// there: 0, EEXIST (or ENOTEMPTY) when the place is taken, else the errno. `folder`: it is a
// folder (on a kernel without the flag a folder is renamed once its place was found free).
int rename_without_replacing(int from, const std::string& name, int to, bool folder);

}  // namespace vk
