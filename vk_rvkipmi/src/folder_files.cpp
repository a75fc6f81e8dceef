#include "folder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <vector>

#include "ipmi_log.h"
#include "vk_common_utility/files/bounded_read.h"

namespace rvkipmi {
namespace {

std::mutex g_notices_mutex;
std::set<std::string> g_noticed;             // every notice given in this process
std::vector<std::string> g_pending_notices;  // waiting for the library's log to open
std::vector<std::string> g_untaken_notices;  // waiting for the library's user to take them

// Why a file with this status (not followed) is not honoured; nullptr when it is.
const char* distrust_reason(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    return nullptr;
}

std::string working_folder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

void note_ignored(const std::string& name, const char* reason) {
    std::string notice = "Ignoring " + working_folder() + "/" + name + ": " + reason;
    {
        std::lock_guard<std::mutex> lock(g_notices_mutex);
        if (!g_noticed.insert(notice).second) return;
        g_untaken_notices.push_back(notice);
        g_pending_notices.push_back(std::move(notice));
    }
    WriteIgnoredFileNotices();
}

}  // namespace

FolderFile InspectFolderFile(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return FolderFile::Missing;
    if (const char* reason = distrust_reason(st)) {
        note_ignored(name, reason);
        return FolderFile::Ignored;
    }
    return FolderFile::Trusted;
}

vk::UniqueFd OpenTrustedFolderFile(const std::string& name, bool& ignored) {
    ignored = false;
    // Opened as a document: looked at first, so that neither a FIFO's nor a device driver's open
    // runs for what stands under the name, and never through a link.
    vk::OpenedDocument opened = vk::open_document(name);
    if (opened.result == vk::BoundedRead::NotRegular) {
        ignored = true;
        note_ignored(name, opened.error_number == ELOOP ? "it is a symbolic link" : "it is not a regular file");
        return vk::UniqueFd();
    }
    if (opened.result != vk::BoundedRead::Ok) return vk::UniqueFd();
    vk::UniqueFd fd = std::move(opened.fd);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return vk::UniqueFd();
    if (const char* reason = distrust_reason(st)) {
        ignored = true;
        note_ignored(name, reason);
        return vk::UniqueFd();
    }
    return fd;
}

void WriteIgnoredFileNotices() {
    if (!RVKLogger::IsActive()) return;
    std::vector<std::string> notices;
    {
        std::lock_guard<std::mutex> lock(g_notices_mutex);
        notices.swap(g_pending_notices);
    }
    for (const std::string& notice : notices) RVKIPMI_LOG(kRVKLogWarn, "%s", notice.c_str());
}

std::optional<std::string> TakeIgnoredFileNoticeText() {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    if (g_untaken_notices.empty()) return std::nullopt;
    std::string notice = std::move(g_untaken_notices.front());
    g_untaken_notices.erase(g_untaken_notices.begin());
    return notice;
}

}  // namespace rvkipmi
