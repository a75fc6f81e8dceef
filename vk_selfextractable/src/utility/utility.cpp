#include "utility/utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/path_names.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

#ifndef VK_BUILD_CONFIGURATION_NAME
#error "VK_BUILD_CONFIGURATION_NAME must name the build configuration"
#endif

namespace vk {
namespace {

constexpr std::string_view kReleaseConfiguration = "release";
// The IPMI library honours the marker only when no one but root may write it; its owner tells
// the library something, so no one but root may open it either.
constexpr mode_t kMarkerFileMode = 0600;

}  // namespace

bool is_release_build() { return std::string_view(VK_BUILD_CONFIGURATION_NAME) == kReleaseConfiguration; }

std::string current_dir_text() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr) return std::string();
    return buffer;
}

std::string join_folder_and_name(const std::string& folder, const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    return joined_path(folder, name);
}

bool path_not_exists(const std::string& path) {
    struct stat st {};
    // Below the run's folder, the folders on the way are those the run holds.
    RunFolderPlace place;
    if (!place_in_run_folder(path, place)) return ::stat(path.c_str(), &st) != 0;
    return !place.holder.valid() || ::fstatat(place.holder.get(), place.name.c_str(), &st, 0) != 0;
}

UniqueFd create_file_in_folder(int folder, const std::string& name) {
    // Never through a link that stands under the name.
    UniqueFd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                           kMarkerFileMode));
    if (!file.valid()) VK_LOG(DebugLog, "Unable to create file {} : {}", PackageText(name), SystemError{errno});
    return file;
}

void delete_file_in_folder(int folder, const std::string& folder_text, const std::string& name, const UniqueFd& made) {
    const int error = made.valid() ? remove_while_named(folder, name, made.get()) : ENOENT;
    if (error != 0) {
        VK_LOG(DebugLog, "Unable to delete file {} : {}", PackageText(join_folder_and_name(folder_text, name)),
               SystemError{error});
    }
}

void trim_line_end(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace vk
