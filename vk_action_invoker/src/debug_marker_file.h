// The marker file "qbxdebuglog": while it exists in the working folder, the component
// libraries write their own log files. It lives exactly as long as this guard.
#pragma once

#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {

class DebugMarkerFile {
public:
    explicit DebugMarkerFile(std::string folder);
    ~DebugMarkerFile();
    DebugMarkerFile(const DebugMarkerFile&) = delete;
    DebugMarkerFile& operator=(const DebugMarkerFile&) = delete;

private:
    std::string path_;
    UniqueFd made_;  // the marker made, removed only while its name still leads to it
};

inline constexpr char kDebugMarkerName[] = "qbxdebuglog";

}  // namespace vk
