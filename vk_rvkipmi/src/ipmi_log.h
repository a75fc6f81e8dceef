// The IPMI library's log call: RVKLogger with the caller's function, source file and line.
// Lines are written only while the RVK logger is initialised ("qbxdebuglog" switch).
#pragma once

#include "rvk_utility/rvk_logger.h"
#include "rvk_utility/rvk_string.h"

// The source file's name without its folders (what GCC 12's __FILE_NAME__ gives).
constexpr const char* rvkipmi_file_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

#define RVKIPMI_SOURCE_FILE rvkipmi_file_name(__FILE__)

#define RVKIPMI_LOG(level, ...)                                                                                     \
    RVKLogger::Log(RVKString(__func__, RVKString::kModeUtf8), RVKString(RVKIPMI_SOURCE_FILE, RVKString::kModeUtf8), \
                   __LINE__, (level), __VA_ARGS__)
