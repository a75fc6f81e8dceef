// RVKFile: file-system actions.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "rvk_utility/rvk_file.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/files/unique_fd.h"

namespace {

constexpr mode_t kFolderMode = 0775;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kCopyMode = 0644;
// sendfile moves at most this much per call.
constexpr std::size_t kTransferChunk = 1U << 30;

bool stat_path(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

// Never through a link in the last name, and only ever a regular file (a FIFO cannot block it).
bool create_empty(const std::string& path, int extra_flags) {
    vk::UniqueFd fd = vk::open_creating(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extra_flags, kNewFileMode);
    return fd.valid() && fd.close_checked();
}

bool make_folder(const std::string& path) { return ::mkdir(path.c_str(), kFolderMode) == 0; }

bool transfer_all(int from, int to, std::uint64_t size) {
    std::uint64_t left = size;
    while (left > 0) {
        const ssize_t sent = ::sendfile(to, from, nullptr, left < kTransferChunk ? left : kTransferChunk);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;  // an error, or the source ended early
        left -= static_cast<std::uint64_t>(sent);
    }
    return true;
}

}  // namespace

bool RVKFile::Create(bool create_folders) const {
    if (m_path.empty()) return false;
    if (create_folders) {
        if (!FolderExists()) RVKFile(GetFolder(false)).CreateFolder(true);
        return create_empty(utf8(), 0);
    }
    if (!FolderExists() || Exists()) return false;
    return create_empty(utf8(), O_EXCL);
}

std::int32_t RVKFile::CreateFolder(bool recursive) const {
    if (m_path.empty() || IsDirectory(m_path)) return 0;
    if (!recursive) {
        if (!FolderExists()) return 1;
        return make_folder(utf8()) ? 0 : 1;
    }
    const std::string path = utf8();
    std::string prefix;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        prefix = path.substr(0, slash);
        from = slash + 1;
        // Empty prefixes (a leading "/") and drive designations ("c:") are not made.
        if (prefix.empty() || (prefix.size() >= 2 && prefix[prefix.size() - 2] == ':')) continue;
        if (!IsDirectory(RVKString(prefix.c_str(), RVKString::kModeUtf8)) && !make_folder(prefix)) return 1;
    }
    return 0;
}

bool RVKFile::Delete() const {
    if (m_path.empty()) return false;
    if (IsDirectory(m_path)) {
        DeleteFolder(false);
        return false;
    }
    return std::remove(utf8().c_str()) == 0;
}

bool RVKFile::DeleteFolder(bool itself) const {
    if (m_path.empty() || !IsDirectory(m_path)) return true;
    const std::string folder = utf8();
    if (itself) return std::remove(folder.c_str()) != 0;
    // Each entry is removed from the folder listed, as std::remove removes it: a file or link,
    // else an empty folder.
    const vk::UniqueFd listed(vk::open_folder_path(folder));
    std::vector<std::string> names;
    if (listed.valid()) (void)vk::list_folder(listed.get(), names);
    for (const std::string& name : names) {
        if (::unlinkat(listed.get(), name.c_str(), 0) != 0 && errno == EISDIR) {
            (void)::unlinkat(listed.get(), name.c_str(), AT_REMOVEDIR);
        }
    }
    return false;
}

bool RVKFile::Touch() const {
    if (m_path.empty() || !Exists() || IsDirectory(m_path)) return false;
    return ::utimensat(AT_FDCWD, utf8().c_str(), nullptr, 0) == 0;
}

bool RVKFile::Rename(const RVKString& new_name) const {
    if (m_path.empty() || new_name.empty() || IsDirectory(m_path) || !Exists()) return false;
    if (!RVKFile(new_name).HasValidFileName()) return false;
    // A bare name without any "/" lies in the working folder.
    const RVKString target =
        m_path.rfind(u'/') == RVKString::npos ? new_name : RVKString::FromUnits(GetFolder(false) + u"/" + new_name);
    return std::rename(utf8().c_str(), target.GetUTF8String().c_str()) == 0;
}

bool RVKFile::CopyTo(const RVKFile& destination, bool fail_if_exists) const {
    if (m_path.empty() || !destination.HasPath() || IsDirectory(m_path) || IsDirectory(destination.m_path)) {
        return false;
    }
    const std::string target = destination.utf8();
    struct stat source_status {};
    if (!stat_path(utf8(), source_status)) return false;
    struct stat target_status {};
    if (stat_path(target, target_status)) {
        if (fail_if_exists) return false;
        // Truncating the destination would destroy the source itself.
        if (vk::same_file(target_status, source_status)) return false;
    }
    // Both ends are regular files, neither opened through a link in its last name nor able to
    // block the open (a FIFO or a device under either name is not copied).
    const vk::OpenedDocument from = vk::open_document(utf8());
    if (from.result != vk::BoundedRead::Ok) return false;
    struct stat opened {};
    if (::fstat(from.fd.get(), &opened) != 0) return false;
    const int exclusive = fail_if_exists ? O_EXCL : 0;
    vk::UniqueFd to = vk::open_creating(target, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | exclusive, kCopyMode);
    if (!to.valid()) return false;
    if (!transfer_all(from.fd.get(), to.get(), static_cast<std::uint64_t>(opened.st_size))) return false;
    return to.close_checked();
}

bool RVKFile::MoveTo(const RVKFile& destination, bool fail_if_exists) const {
    return CopyTo(destination, fail_if_exists) && Delete();
}
