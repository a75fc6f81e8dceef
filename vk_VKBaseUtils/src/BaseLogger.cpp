#include "vk_VKBaseUtils/BaseLogger.h"

#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/text/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <string_view>

const std::string DEBUG_SWITCH_FILE = "qbxdebuglog";
const std::string BASEUTILS_LOG_FILE = "baseutils.log";

namespace {

constexpr mode_t kLogFileMode = 0644;
constexpr int kSourceNameWidth = 25;
constexpr int kLineNumberWidth = 5;
constexpr std::size_t kTimeStampCapacity = 80;

std::string time_stamp() {
    char buffer[kTimeStampCapacity] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(buffer, sizeof buffer, "[%Y-%m-%dT%H:%M:%S] ", &local);
    }
    return buffer;
}

}  // namespace

std::string GetBaseFileName(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

CBaseLogger& CBaseLogger::GetInstance() {
    // Never destroyed: components may log from their own static destructors.
    static CBaseLogger* instance = new CBaseLogger();
    return *instance;
}

std::int32_t CBaseLogger::Open(const std::string& path) {
    if (open_) return 1;
    file_name_ = path;
    // The file is created and written through this one descriptor: a name that is reopened
    // could meanwhile have become a link to another file.
    // Only a regular file is written, opened without blocking.
    int fd = vk::open_creating(path, O_WRONLY | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode).release();
    if (fd < 0) return 0;
    fd_ = fd;
    write_failed_ = false;
    open_ = true;
    return 0;
}

std::int32_t CBaseLogger::Close() {
    if (fd_ >= 0) {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!closed || write_failed_) return 0;
    }
    open_ = false;
    return 1;
}

// The text is escaped whole, as one line: it holds paths, names and peers' answers (SMBIOS strings,
// the BMC's replies) that may hold line feeds or other control characters.
void CBaseLogger::Log(const char* sourceFile, std::uint32_t line, const std::string& text) {
    if (!open_) return;
    std::ostringstream entry;
    entry << time_stamp() << ": " << std::setw(kSourceNameWidth) << GetBaseFileName(sourceFile) << ":"
          << std::setw(kLineNumberWidth) << line << ": " << vk::escape_control_bytes(text) << '\n';
    const std::string bytes = entry.str();
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const ssize_t n = fd_ < 0 ? -1 : ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_failed_ = true;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CBaseLogger::Log(const char* sourceFile, std::uint32_t line, std::ostringstream& stream) {
    if (!open_) return;
    Log(sourceFile, line, stream.str());
    stream.str(std::string());
    stream.clear();
}
