// The copies of the package's logs into the debug log at the end of a run, bounded per run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_tail.h"
#include "open_logs.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The separators and lines around one copy, besides the file's name that some of them show
// (kNameLinesPerCopy times): kept free of the budget before a copy starts, so that the last copy
// stays within it too. What a copy adds to the debug log, lines and text, is what is counted.
constexpr std::uint64_t kCopyFrameBytes = 1024;
constexpr std::uint64_t kNameLinesPerCopy = 3;
// The names of the files left out are listed up to about this much text, the rest counted.
constexpr std::size_t kLeftOutNamesBytes = 4096;

struct PackageLog {
    std::string path;
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
};

std::int64_t modified_ns(const struct stat& st) {
    constexpr std::int64_t kNsPerSecond = 1000000000;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
}

std::string file_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Newest first; files of the same time by name, so the order does not depend on the listing.
std::vector<PackageLog> newest_first(const std::vector<std::string>& paths) {
    std::vector<PackageLog> logs;
    logs.reserve(paths.size());
    for (const std::string& path : paths) {
        PackageLog log{path};
        struct stat st {};
        // A file that cannot be examined is still tried: its copy logs why it fails.
        if (::stat(path.c_str(), &st) == 0) {
            log.modified_ns = modified_ns(st);
            log.size = static_cast<std::uint64_t>(st.st_size);
        }
        logs.push_back(std::move(log));
    }
    std::sort(logs.begin(), logs.end(), [](const PackageLog& a, const PackageLog& b) {
        return a.modified_ns != b.modified_ns ? a.modified_ns > b.modified_ns : a.path < b.path;
    });
    return logs;
}

}  // namespace

void copy_package_logs_into_logs(const std::vector<std::string>& paths) {
    if (!logger_exists()) return;
    std::uint64_t budget = kPackageLogCopiesBytes;
    std::uint64_t left_out_files = 0;
    std::uint64_t left_out_bytes = 0;
    ConsoleText left_out_names;
    bool names_cut = false;
    for (const PackageLog& log : newest_first(paths)) {
        const std::uint64_t frame = kCopyFrameBytes + kNameLinesPerCopy * PackageText(log.path).escaped().size();
        if (left_out_files > 0 || budget <= frame) {
            ++left_out_files;
            left_out_bytes += log.size;
            if (left_out_names.text().size() < kLeftOutNamesBytes) {
                if (!left_out_names.empty()) left_out_names += ", ";
                left_out_names += PackageText(file_name(log.path));
            } else if (!names_cut) {
                left_out_names += ", ...";
                names_cut = true;
            }
            continue;
        }
        const std::uint64_t before = detail::held_log_size(detail::HeldLog::Debug);
        const std::uint64_t written = copy_file_into_logs(log.path, std::min(detail::kCopiedTailBytes, budget - frame));
        const std::uint64_t after = detail::held_log_size(detail::HeldLog::Debug);
        // The debug log's growth; at least the text written when the log cannot be examined.
        budget -= std::min(budget, std::max(after > before ? after - before : 0, written));
    }
    if (left_out_files > 0) {
        VK_LOG(DebugLog,
               "{} of the package's logs ({} bytes) were not copied: a run copies at most {} bytes of them, the newest "
               "first. Not copied: {}",
               left_out_files, left_out_bytes, kPackageLogCopiesBytes, left_out_names);
    }
}

}  // namespace vk
