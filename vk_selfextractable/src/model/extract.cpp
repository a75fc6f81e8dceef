#include "model/extract.h"

#include "vk_common_utility/process/result_codes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "model/extraction_folder.h"
#include "model/leftovers.h"
#include "model/temporary_base.h"
#include "utility/utility.h"
#include "vk_common_utility/files/folder_modes.h"
#include "vk_common_utility/files/random_name.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr const char* kProcMounts = "/proc/mounts";
constexpr const char* kNoexecTmpBase = kTemporaryBaseFolders[kNoexecTmpBaseIndex];
constexpr mode_t kAnyExecuteBit = 0111;
constexpr std::size_t kUuidBytes = 16;

std::vector<std::string> split_text(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string> split_white_space(std::string_view line) {
    std::istringstream stream{std::string(line)};
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}

// The mount options of the last /proc/mounts line for "/tmp" itself (the mount on top, which
// the path reaches), or nothing.
std::optional<std::vector<std::string>> tmp_mount_options(std::string_view proc_mounts_text) {
    std::optional<std::vector<std::string>> options;
    std::size_t start = 0;
    while (start < proc_mounts_text.size()) {
        std::size_t end = proc_mounts_text.find('\n', start);
        std::string_view line = proc_mounts_text.substr(start, end == std::string_view::npos ? end : end - start);
        start = end == std::string_view::npos ? proc_mounts_text.size() : end + 1;
        // The fields are bytes (a source or a mount point may be named in any encoding).
        if (line.find("/tmp") == std::string_view::npos) continue;
        std::vector<std::string> fields = split_white_space(line);
        if (fields.size() < 4 || fields[1] != "/tmp") continue;
        options = split_text(fields[3], ',');
    }
    return options;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

std::string read_proc_mounts() {
    std::string content;
    read_document(kProcMounts, content, LastLink::Followed);
    return content;
}

// Says in the log why /tmp cannot run programs: the mount options that /proc/mounts shows for
// it, where it can be read. Only the log reads that table: the choice asks the folder held.
void log_noexec_tmp() {
    if (std::optional<std::vector<std::string>> options = tmp_mount_options(read_proc_mounts())) {
        VK_LOG(DebugLog, "get_temporary_folder_path() - /tmp folder is a mount point: {}",
               PackageText(quoted_list(*options)));
    } else {
        VK_LOG(DebugLog, "get_temporary_folder_path() - /tmp folder is on a mount that cannot run programs");
    }
}

// The index of "/tmp", or of "/opt/orvane" when /tmp cannot run programs (or cannot hold the
// run's folder); `log` writes the choice's lines.
std::size_t choose_temporary_base(bool log) {
    // The folder that was reached and checked is asked, not whatever its name leads to now nor a
    // table of mounts: its modes, and whether the mount it lies on runs programs.
    const TemporaryBase& tmp = temporary_base(kTmpBaseIndex);
    struct stat st {};
    if (!tmp.folder.valid() || ::fstat(tmp.folder.get(), &st) != 0) {
        if (log && !tmp.reason.empty()) {
            VK_LOG(DebugLog, "get_temporary_folder_path() - /tmp cannot hold the extraction folder: {}",
                   PackageText(tmp.reason));
        }
        return kNoexecTmpBaseIndex;
    }
    struct statvfs mount {};
    if (::fstatvfs(tmp.folder.get(), &mount) != 0) {
        const int error = errno;
        if (log) {
            VK_LOG(DebugLog, "get_temporary_folder_path() - whether /tmp can run programs cannot be told: {}",
                   SystemError{error});
        }
        return kNoexecTmpBaseIndex;
    }
    const bool noexec = (mount.f_flag & ST_NOEXEC) != 0;
    if (noexec && log) log_noexec_tmp();
    return (st.st_mode & kAnyExecuteBit) != 0 && !noexec ? kTmpBaseIndex : kNoexecTmpBaseIndex;
}

// The index of the base folder chosen and the name of the run's folder in it.
std::size_t get_temporary_folder_path(std::string& name) {
    VK_LOG(DebugLog, "get_temporary_folder_path() - Begin");
    const std::size_t base = choose_temporary_base(true);
    VK_LOG(DebugLog, "get_temporary_folder_path() - Tempory folder for extraction is: {}",
           PackageText(kTemporaryBaseFolders[base]));
    VK_LOG(DebugLog, "get_temporary_folder_path() - End");
    name = random_uuid_v4();
    return base;
}

// Makes the folder `name` in the base folder `base`, which `path` names together.
std::uint8_t create_temporary_folder(std::size_t base, const std::string& name, const std::string& path, int& error,
                                     std::string& reason) {
    VK_LOG(DebugLog, "create_temporary_folder() - Begin");
    std::uint8_t code = 0;
    const mode_t mode = secure_directory_mode(kDirModeTemporary);
    const TemporaryBase& held = made_temporary_base(base, mode);
    HeldFolder folder;
    if (held.folder.valid()) {
        folder = HeldFolder::make_in(held.folder.get(), held.path, name, mode, error);
    } else {
        error = held.error;
        reason = held.reason;
    }
    const bool created = folder.valid();
    if (created) {
        VK_LOG(DebugLog, "create_temporary_folder() - Directory successfully created");
        // Tells a later run whose folder this is, should this run be killed before its end.
        (void)write_extraction_marker(folder.fd(), path);
        hold_run_folder(std::move(folder));
    } else {
        if (reason.empty()) {
            VK_LOG(DebugLog, "create_temporary_folder() - Directory creation failed: {}", SystemError{error});
        } else {
            VK_LOG(DebugLog, "create_temporary_folder() - Directory creation failed: {}", PackageText(reason));
        }
        code = kRunTempFolderNotCreated;
    }
    VK_LOG(DebugLog, "create_temporary_folder() - End");
    return code;
}

}  // namespace

std::string tmp_mount_options_shown(std::string_view proc_mounts_text) {
    const std::optional<std::vector<std::string>> options = tmp_mount_options(proc_mounts_text);
    return options ? quoted_list(*options) : std::string();
}

std::size_t temporary_base_index() { return choose_temporary_base(false); }

std::string random_uuid_v4() {
    unsigned char b[kUuidBytes];
    fill_random_bytes(b, sizeof(b));
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC variant
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::uint8_t compuate_space_and_extract(std::string& path, int* error, std::string* reason) {
    VK_LOG(DebugLog, "compuate_space_and_extract() - Begin");
    std::string name;
    const std::size_t base = get_temporary_folder_path(name);
    path = join_folder_and_name(kTemporaryBaseFolders[base], name);
    int creation_error = 0;
    std::string why;
    std::uint8_t code = create_temporary_folder(base, name, path, creation_error, why);
    if (error != nullptr) *error = creation_error;
    if (reason != nullptr) *reason = why;
    // A folder outside /tmp is one the administrator looks for: the package log names it too.
    const bool outside_tmp = path.rfind(std::string(kNoexecTmpBase) + "/", 0) == 0;
    log_message(console_format("Unique Temporary Folder Path << {} >> is Created", PackageText(path)),
                outside_tmp ? LogTarget::PackageAndSupportMarked : LogTarget::SupportLogMarked, __FILE__, __LINE__);
    VK_LOG(DebugLog, "compuate_space_and_extract() - End");
    return code;
}

}  // namespace vk
