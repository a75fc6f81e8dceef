// Paths inside the extraction folder.
#pragma once

#include <string>

namespace vk {

inline std::string join_path(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace vk
