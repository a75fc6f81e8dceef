// The IPMI library's log call: RVKLogger with the caller's function, source file and line.
// Lines are written only while the RVK logger is initialised ("qbxdebuglog" switch).
#pragma once

#include "rvk_utility/rvk_logger.h"
#include "rvk_utility/rvk_string.h"

#define RVKIPMI_LOG(level, ...)                                                                             \
    RVKLogger::Log(RVKString(__func__, RVKString::kModeUtf8), RVKString(__FILE_NAME__, RVKString::kModeUtf8), \
                   __LINE__, (level), __VA_ARGS__)
