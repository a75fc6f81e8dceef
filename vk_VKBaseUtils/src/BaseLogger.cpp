#include "vk_VKBaseUtils/BaseLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>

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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return 0;
    ::close(fd);
    stream_.clear();
    stream_.open(path, std::ios::out | std::ios::app);
    open_ = stream_.is_open();
    return 0;
}

std::int32_t CBaseLogger::Close() {
    if (stream_.is_open()) {
        stream_.close();
        if (stream_.fail() || stream_.bad()) return 0;
    }
    open_ = false;
    return 1;
}

void CBaseLogger::Log(const char* sourceFile, std::uint32_t line, const std::string& text) {
    if (!open_) return;
    std::string stamp = time_stamp();
    stream_.seekp(0, std::ios::end);
    stream_ << stamp << ": " << std::setw(kSourceNameWidth) << GetBaseFileName(sourceFile) << ":"
            << std::setw(kLineNumberWidth) << line << ": " << text << '\n';
    stream_.flush();
}

void CBaseLogger::Log(const char* sourceFile, std::uint32_t line, std::ostringstream& stream) {
    if (!open_) return;
    Log(sourceFile, line, stream.str());
    stream.str(std::string());
    stream.clear();
}
