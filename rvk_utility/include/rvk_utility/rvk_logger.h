// RVKLogger: the process-wide file logger of the RVK utilities, with a debug stream that
// receives every message and a user stream that receives a selection by level.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "rvk_utility/rvk_file.h"
#include "rvk_utility/rvk_string.h"

// Levels and the names printed for them.
inline constexpr std::int32_t kRVKLogNone = 0;
inline constexpr std::int32_t kRVKLogFatal = 1;
inline constexpr std::int32_t kRVKLogError = 2;
inline constexpr std::int32_t kRVKLogWarn = 3;
inline constexpr std::int32_t kRVKLogInfo = 4;
inline constexpr std::int32_t kRVKLogTrace = 5;
inline constexpr std::int32_t kRVKLogDebug = 6;

class RVKLogConfig {
public:
    RVKLogConfig() = default;
    RVKLogConfig(const RVKLogConfig&) = default;
    RVKLogConfig& operator=(const RVKLogConfig&) = default;
    virtual ~RVKLogConfig();

    RVKString GetModuleName() const { return m_moduleName; }
    std::int32_t SetModuleName(const RVKString& name);
    std::int32_t GetDebugLevel() const { return m_debugLevel; }
    std::int32_t SetDebugLevel(std::int32_t level);
    // 0: no user log file is opened.
    std::int32_t GetUserLevel() const { return m_userLevel; }
    std::int32_t SetUserLevel(std::int32_t level);
    RVKFile GetUserLogFile() const { return m_userLogFile; }
    std::int32_t SetUserLogFile(const RVKFile& file);
    RVKFile GetDebugLogFile() const { return m_debugLogFile; }
    std::int32_t SetDebugLogFile(const RVKFile& file);

private:
    RVKString m_moduleName;
    std::int32_t m_debugLevel = 0;
    std::int32_t m_userLevel = 0;
    RVKFile m_userLogFile;
    RVKFile m_debugLogFile;
};

class RVKLogger {
public:
    // Opens the log files that are not open yet (appending to existing ones, creating missing
    // ones readable by the owner alone, never through a symbolic link) and takes over
    // the settings; false when a file could not be opened (reported on standard error).
    static bool Initialize(const RVKLogConfig& config);
    // Writes one line to the debug stream, and to the user stream when the level admits it;
    // nothing until both streams are open. Returns 1.
    static std::int32_t Log(const RVKString& function, const RVKString& source_file, std::int32_t line,
                            std::int32_t level, const char* format, ...) __attribute__((format(printf, 5, 6)));
    // True while both streams are open, so that Log writes.
    static bool IsActive();
    // Closes both streams (standard error is never closed); returns 1.
    static std::int32_t Terminate();
    static pthread_mutex_t* GetMutex();
};
