#include "log_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace detail {
namespace {

// What stands at a log's place may change while it is looked at (a link removed, a file made by
// someone else meanwhile): looked at this often.
constexpr int kLogOpenLooks = 3;

std::mutex g_notices_mutex;
std::vector<ConsoleText> g_notices;
std::vector<ConsoleText> g_noticed;

void not_used(const LogPlace& place, std::string_view reason) {
    notice(
        console_format("The log file {} is not used: {}", PackageText(place.shown), PackageText(std::string(reason))));
}

// A log that cannot be opened: what stands there is said, and for a copy every other failure too;
// the run's own logs stay as quiet as their lines (a run without root, say).
void open_failed(const LogPlace& place, const OpenedDocument& opened) {
    if (opened.result == BoundedRead::NotRegular) {
        not_used(place, fmt::format("it is {}, not a regular file", opened.kind));
    } else if (place.copy != nullptr) {
        not_used(place, errno_text(opened.error_number));
    }
}

// The log made where nothing stood; EEXIST when something stands there by now.
OpenedLog made_log(const LogPlace& place, int& error) {
    OpenedLog log;
    log.fd = create_file_at(place.folder, place.name, place.access | O_APPEND | O_CLOEXEC, kLogFileMode);
    error = log.fd.valid() ? 0 : errno;
    log.made = log.fd.valid();
    return log;
}

}  // namespace

void notice(ConsoleText text) {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    if (std::find(g_noticed.begin(), g_noticed.end(), text) != g_noticed.end()) return;
    g_noticed.push_back(text);
    g_notices.push_back(std::move(text));
}

std::string copy_refusal(const ResolvedPlace& place, const struct stat& folder, const struct stat& file) {
    if (place.controller != 0) {
        if (file.st_uid == place.controller || (file.st_uid == 0 && file.st_nlink == 1)) return {};
        if (file.st_uid != 0) {
            return fmt::format("{} is {}'s in a folder that {} controls", place.name, owner_text(file.st_uid),
                               owner_text(place.controller));
        }
        return fmt::format("{} is a file of root's with {} links in a folder that {} controls", place.name,
                           file.st_nlink, owner_text(place.controller));
    }
    if (others_can_write(folder) && file.st_nlink != 1) {
        return fmt::format("{} is a file of {}'s with {} links in a folder that other users can write", place.name,
                           owner_text(file.st_uid), file.st_nlink);
    }
    return {};
}

OpenedLog open_log_once(const LogPlace& place) {
    for (int look_count = 0; look_count < kLogOpenLooks; ++look_count) {
        struct stat look {};
        if (::fstatat(place.folder, place.name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0) {
            int error = errno;
            if (error == ENOENT) {
                OpenedLog made = made_log(place, error);
                if (made.fd.valid()) return made;
                if (error == EEXIST) continue;
            }
            OpenedDocument failed;
            failed.error_number = error;
            open_failed(place, failed);
            return OpenedLog();
        }
        if (S_ISLNK(look.st_mode)) {
            // Written in the link's place, never through it.
            if (::unlinkat(place.folder, place.name.c_str(), 0) != 0 && errno != ENOENT) {
                notice(console_format("The log file {} is not used: it is a symbolic link that cannot be removed: {}",
                                      PackageText(place.shown), SystemError{errno}));
                return OpenedLog();
            }
            notice(console_format(
                "The log file {} was a symbolic link: the link is removed and the log written in its place",
                PackageText(place.shown)));
            continue;
        }
        OpenedDocument opened = open_regular_file_at(place.folder, place.name, place.access | O_APPEND);
        struct stat file {};
        if (opened.result == BoundedRead::Ok && ::fstat(opened.fd.get(), &file) != 0) {
            opened.result = BoundedRead::OpenFailed;
            opened.error_number = errno;
        }
        if (opened.result != BoundedRead::Ok) {
            open_failed(place, opened);
            return OpenedLog();
        }
        // What is open is judged, not what the look showed.
        struct stat folder {};
        if (place.copy != nullptr) {
            const std::string refusal =
                ::fstat(place.folder, &folder) == 0 ? copy_refusal(*place.copy, folder, file) : errno_text(errno);
            if (!refusal.empty()) {
                not_used(place, refusal);
                return OpenedLog();
            }
        }
        OpenedLog log;
        log.fd = std::move(opened.fd);
        log.size = static_cast<std::uint64_t>(file.st_size);
        return log;
    }
    not_used(place, "what stands there changed on every look");
    return OpenedLog();
}

}  // namespace detail

std::vector<ConsoleText> take_log_notices() {
    std::lock_guard<std::mutex> lock(detail::g_notices_mutex);
    return std::exchange(detail::g_notices, {});
}

}  // namespace vk
