#include "open_logs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/unique_fd.h"

namespace vk::detail {
namespace {

struct OpenLog {
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex g_open_logs_mutex;
std::unordered_map<std::string, OpenLog> g_open_logs;

}  // namespace

LogWrite append_to_open_log(const std::string& path, std::string_view text) {
    return append_to_open_log(path, std::vector<std::string_view>{text});
}

LogWrite append_to_open_log(const std::string& path, const std::vector<std::string_view>& pieces) {
    if (path.empty()) return LogWrite::OpenFailed;
    std::lock_guard<std::mutex> lock(g_open_logs_mutex);
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || S_ISLNK(now.st_mode)) {
        g_open_logs.erase(path);
        return LogWrite::OpenFailed;
    }
    auto found = g_open_logs.find(path);
    if (found == g_open_logs.end() || found->second.device != now.st_dev || found->second.inode != now.st_ino) {
        // Only a regular file, opened without blocking: a FIFO put in a log's place holds no write.
        OpenedDocument document = open_regular_file(path, O_WRONLY | O_APPEND);
        UniqueFd fd = std::move(document.fd);
        struct stat opened {};
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
            g_open_logs.erase(path);
            return LogWrite::OpenFailed;
        }
        OpenLog& log = g_open_logs[path];
        log.fd = std::move(fd);
        log.device = opened.st_dev;
        log.inode = opened.st_ino;
        found = g_open_logs.find(path);
    }
    for (std::string_view piece : pieces) {
        if (!write_all(found->second.fd.get(), piece)) return LogWrite::WriteFailed;
    }
    return LogWrite::Written;
}

}  // namespace vk::detail
