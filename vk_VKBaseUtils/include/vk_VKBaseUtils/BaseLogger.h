// The one process-wide file logger of the component libraries.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// Working-folder file whose presence switches on the SMBIOS reader's log.
extern const std::string DEBUG_SWITCH_FILE;
// The file that the SMBIOS reader logs to.
extern const std::string BASEUTILS_LOG_FILE;

// Text after the last "/" of `path` (the whole path when it has none).
std::string GetBaseFileName(const std::string& path);

class CBaseLogger {
public:
    static CBaseLogger& GetInstance();

    // 1: already open (nothing changes); 0 otherwise, also when the file could not be made.
    std::int32_t Open(const std::string& path);
    // 1 when the logger is closed afterwards; 0 when closing failed (it stays marked open).
    std::int32_t Close();

    void Log(const char* sourceFile, std::uint32_t line, const std::string& text);
    // Writes the stream's text, then empties it and clears its state (only when open).
    void Log(const char* sourceFile, std::uint32_t line, std::ostringstream& stream);

    bool IsOpen() const { return open_; }
    const std::string& FileName() const { return file_name_; }

    CBaseLogger(const CBaseLogger&) = delete;
    CBaseLogger& operator=(const CBaseLogger&) = delete;

private:
    CBaseLogger() = default;
    ~CBaseLogger() = default;

    std::string file_name_ = "debug.log";
    // The descriptor that Open created the file with; lines are written through it alone.
    int fd_ = -1;
    bool write_failed_ = false;
    bool open_ = false;
};

// Logs `text` with the caller's source file and line.
#define VK_BASE_LOG(text) CBaseLogger::GetInstance().Log(__FILE__, __LINE__, (text))
