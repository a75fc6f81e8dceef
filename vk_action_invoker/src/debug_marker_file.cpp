// The marker file "qbxdebuglog".
#include "debug_marker_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {
// The IPMI library honours the marker only when no one but root may write it; its owner tells
// the library something, so no one but root may open it either.
constexpr mode_t kMarkerFileMode = 0600;
}  // namespace

DebugMarkerFile::DebugMarkerFile(std::string folder) : path_(std::move(folder) + "/" + kDebugMarkerName) {
    // A marker that cannot be created only means fewer library logs.
    made_ = open_creating(path_, O_WRONLY | O_TRUNC | O_CLOEXEC, kMarkerFileMode);
}

DebugMarkerFile::~DebugMarkerFile() {
    if (!made_.valid()) return;
    if (const int error = remove_while_named(AT_FDCWD, path_, made_.get()); error != 0) {
        VK_LOG(DebugLog, "Unable to delete file {} : {}", PackageText(path_), SystemError{error});
    }
}

}  // namespace vk
