#include "rvk_utility/rvk_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "rvk_utility/rvk_os_version.h"
#include "rvk_utility/rvk_time.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/text.h"

namespace {

// The library's logs may tell about the machine: readable by root alone.
constexpr mode_t kLogFileMode = 0600;

constexpr const char* kLevelNames[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};
constexpr std::int32_t kLevelCount = static_cast<std::int32_t>(sizeof kLevelNames / sizeof kLevelNames[0]);

// Guarded by the logger mutex.
struct LoggerState {
    std::FILE* debug_stream = nullptr;
    std::FILE* user_stream = nullptr;
    RVKLogConfig config;
};

// Never destroyed: objects with static storage (the IPMI facades) log from their destructors
// while the process exits.
LoggerState& state() {
    static LoggerState& instance = *new LoggerState;
    return instance;
}

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t* mutex) : m_mutex(mutex) { RVKMutexLock(m_mutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { RVKMutexUnlock(m_mutex); }

private:
    pthread_mutex_t* m_mutex;
};

// Appends to the file, creating it when missing: only a regular file, never through a symbolic
// link, and the open never waits (a FIFO in its place). A relative name lies in the working
// folder, which the program that starts the library keeps a folder of its own.
bool open_log(std::FILE*& stream, const RVKFile& file) {
    const std::string path = file.GetPath().GetUTF8String();
    vk::UniqueFd fd = vk::open_creating(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
    stream = fd.valid() ? ::fdopen(fd.get(), "a+") : nullptr;
    if (stream != nullptr) {
        (void)fd.release();  // the stream owns it now
        return true;
    }
    std::fprintf(stderr, "Error in %s opening user log file: %s\n", "Initialize", path.c_str());
    return false;
}

std::string level_name(std::int32_t level) {
    if (level >= 0 && level < kLevelCount) return kLevelNames[level];
    return std::to_string(level);
}

bool admitted_to_user_stream(std::int32_t level, std::int32_t user_level) {
    return level <= user_level && user_level != 0 && ((level == kRVKLogTrace) == (user_level == kRVKLogTrace));
}

// The message as one line: formatted whole, then escaped whole (its arguments hold paths, names
// and the BMC's answers, which may hold line feeds and other controls); the line feed that ends a
// format is the line's end.
__attribute__((format(printf, 1, 0))) std::string message_line(const char* format, std::va_list arguments) {
    std::va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, arguments);
        message.resize(static_cast<std::size_t>(length));
    }
    const std::size_t format_length = std::strlen(format);
    if (format_length > 0 && format[format_length - 1] == '\n' && !message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return vk::escape_control_bytes(message) + '\n';
}

}  // namespace

RVKLogConfig::~RVKLogConfig() = default;

std::int32_t RVKLogConfig::SetModuleName(const RVKString& name) {
    m_moduleName = name;
    return 1;
}
std::int32_t RVKLogConfig::SetDebugLevel(std::int32_t level) {
    m_debugLevel = level;
    return 1;
}
std::int32_t RVKLogConfig::SetUserLevel(std::int32_t level) {
    m_userLevel = level;
    return 1;
}
std::int32_t RVKLogConfig::SetUserLogFile(const RVKFile& file) {
    m_userLogFile = file;
    return 1;
}
std::int32_t RVKLogConfig::SetDebugLogFile(const RVKFile& file) {
    m_debugLogFile = file;
    return 1;
}

pthread_mutex_t* RVKLogger::GetMutex() {
    static pthread_mutex_t* const mutex = [] {
        static pthread_mutex_t instance;
        RVKMutexInit(&instance);
        return &instance;
    }();
    return mutex;
}

bool RVKLogger::Initialize(const RVKLogConfig& config) {
    MutexLock lock(GetMutex());
    LoggerState& logger = state();
    bool opened = true;
    if (logger.debug_stream == nullptr) opened = open_log(logger.debug_stream, config.GetDebugLogFile()) && opened;
    if (logger.user_stream == nullptr && config.GetUserLevel() != 0) {
        opened = open_log(logger.user_stream, config.GetUserLogFile()) && opened;
    }
    logger.config = config;
    return opened;
}

std::int32_t RVKLogger::Log(const RVKString& function, const RVKString& source_file, std::int32_t line,
                            std::int32_t level, const char* format, ...) {
    MutexLock lock(GetMutex());
    LoggerState& logger = state();
    if (logger.debug_stream == nullptr || logger.user_stream == nullptr) return 1;
    if (format == nullptr) format = "";

    const RVKTime now = RVKTime::Now();
    RVKString date;
    RVKString time;
    now.GetDateString(date, true);
    now.GetTimeString(time);
    const std::string module = logger.config.GetModuleName().GetUTF8String();
    const std::string name = level_name(level);
    const std::string date_text = date.GetUTF8String();
    const std::string time_text = time.GetUTF8String();
    const std::string function_text = function.GetUTF8String();
    const std::string file_text = source_file.GetUTF8String();

    std::va_list arguments;
    va_start(arguments, format);
    std::fprintf(logger.debug_stream, "%s %-5s : %s %s %-40s() %-30s:%3d ", module.c_str(), name.c_str(),
                 date_text.c_str(), time_text.c_str(), function_text.c_str(), file_text.c_str(), line);
    const std::string message = message_line(format, arguments);
    va_end(arguments);
    std::fputs(message.c_str(), logger.debug_stream);

    const std::int32_t user_level = logger.config.GetUserLevel();
    if (admitted_to_user_stream(level, user_level)) {
        // From the first TRACE message on, the user stream is standard error.
        if (level == kRVKLogTrace && logger.user_stream != stderr) {
            std::fclose(logger.user_stream);
            logger.user_stream = stderr;
        }
        std::fprintf(logger.user_stream, "%s %-5s : %s %s %-40s() %-30s:%d ", module.c_str(), name.c_str(),
                     date_text.c_str(), time_text.c_str(), function_text.c_str(), file_text.c_str(), line);
        std::fputs(message.c_str(), logger.user_stream);
    }
    return 1;
}

bool RVKLogger::IsActive() {
    MutexLock lock(GetMutex());
    const LoggerState& logger = state();
    return logger.debug_stream != nullptr && logger.user_stream != nullptr;
}

std::int32_t RVKLogger::Terminate() {
    MutexLock lock(GetMutex());
    LoggerState& logger = state();
    if (logger.user_stream != nullptr && logger.user_stream != stderr) {
        std::fclose(logger.user_stream);
        logger.user_stream = nullptr;
    }
    if (logger.debug_stream != nullptr) {
        std::fclose(logger.debug_stream);
        logger.debug_stream = nullptr;
    }
    return 1;
}
