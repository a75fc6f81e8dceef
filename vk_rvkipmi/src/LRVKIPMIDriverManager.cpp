/*
 * Ensures the kernel modules ipmi_msghandler, ipmi_devintf and ipmi_si are present by running
 * shell commands (lsmod | grep, modprobe, rmmod), where an exit code of 0 means success.
 * IsIPMIDriverAvailable records which modules were already present and loads the rest through
 * LoadIPMIDriver. ReleaseIPMIDriver later unloads only the modules that were not present, then
 * clears every flag. One manager per process comes from Process() and is deleted at process exit,
 * so its destructor performs that release once.
 */
#include "LRVKIPMIDriverManager.h"

#include <unistd.h>

#include <string>

#include "ipmi_log.h"
#include "vk_VKBaseUtils/PlatformImpl.h"
#include "vk_common_utility/signals/sleep.h"

namespace {

// This pause precedes every rmmod, so unloading all three modules takes at least 9 s.
constexpr std::uint64_t kUnloadPauseMs = 3000;

// The pieces of the three commands; module names are constants, no outside input enters.
constexpr char kLsmod[] = "lsmod ";
constexpr char kModprobe[] = "modprobe ";
constexpr char kRmmod[] = "rmmod ";
constexpr char kGrep[] = "grep ";
constexpr char kPipe[] = " | ";
constexpr char kQuiet[] = " > /dev/null 2>&1 ";
constexpr char kMsghandler[] = "ipmi_msghandler";
constexpr char kDevintf[] = "ipmi_devintf";
constexpr char kSi[] = "ipmi_si";

RVKString utf8(const char* text) { return RVKString(text, RVKString::kModeUtf8); }

// Returns the command's exit status; for the grep pipeline, 0 means a matching line was found.
std::int32_t run(const RVKString& command) { return PlatformExecuteCommand(command.GetUTF8String(), false, nullptr); }

// Holder of the process's manager; its destructor runs at the end of the process and
// unloads what the manager loaded. A child that leaves through exit() after a fork must not
// unload its parent's modules, so only the creating process deletes the manager.
struct ProcessManager {
    // Created on the heap so that the destructor below can choose, by process id, whether to
    // delete it.
    DriverManager* manager = new DriverManager();
    pid_t owner = ::getpid();
    ProcessManager() = default;
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;
    ~ProcessManager() {
        if (::getpid() == owner) delete manager;
    }
};

}  // namespace

// The function-local static is built on the first call and destroyed at process exit.
DriverManager& DriverManager::Process() {
    static ProcessManager holder;
    return *holder.manager;
}

DriverManager::DriverManager() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::DriverManager()");
    RVKIPMI_LOG(kRVKLogInfo, "Leaving DriverManager::DriverManager()");
}

// The release runs before the OS version object is freed, because ReleaseIPMIDriver calls OSType
// and may create that object.
DriverManager::~DriverManager() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::~DriverManager()");
    ReleaseIPMIDriver();
    RVKIPMI_LOG(kRVKLogInfo, "Leaving DriverManager::~DriverManager()");
    DeleteOSVersionObject(m_osVersion);
    m_osVersion = nullptr;
}

// The OS version object is created on first use and cached until destruction.
std::int32_t DriverManager::OSType() {
    if (m_osVersion == nullptr) CreateOSVersionObject(m_osVersion);
    return GetOSVersionType(m_osVersion);
}

std::int32_t DriverManager::IsDriverAvailable(const RVKString& module) {
    const std::string name = module.GetUTF8String();
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::IsDriverAvailable() %s", name.c_str());
    // For example, this builds "lsmod  | grep ipmi_si > /dev/null 2>&1 ".
    const RVKString command = utf8(kLsmod) + kPipe + kGrep + name.c_str() + kQuiet;
    const std::int32_t status = run(command);
    RVKIPMI_LOG(kRVKLogInfo, "Command %s, Exit code : %d", command.GetUTF8String().c_str(), status);
    return status;
}

std::int32_t DriverManager::LoadDriver(const RVKString& module) {
    const std::string name = module.GetUTF8String();
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::LoadDriver() %s ", name.c_str());
    const RVKString command = utf8(kModprobe) + name.c_str() + kQuiet;
    const std::int32_t status = run(command);
    RVKIPMI_LOG(kRVKLogInfo, "Command : %s, exit code : %d", command.GetUTF8String().c_str(), status);
    return status;
}

std::int32_t DriverManager::ReleaseDriver(const RVKString& module) {
    const std::string name = module.GetUTF8String();
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::ReleaseDriver() %s ", name.c_str());
    vk::sleep_ms(kUnloadPauseMs);
    const RVKString command = utf8(kRmmod) + name.c_str() + kQuiet;
    const std::int32_t status = run(command);
    RVKIPMI_LOG(kRVKLogInfo, "Releasing driver, command : %s, Exit code : %d\n", command.GetUTF8String().c_str(),
                status);
    RVKIPMI_LOG(kRVKLogInfo, "Leaving DriverManager::ReleaseDriver()");
    return status;
}

std::int32_t DriverManager::IsIPMIDriverAvailable() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::IsIPMIDriverAvailable()");
    // After one success, later calls run no commands. The flags are cleared only by
    // ReleaseIPMIDriver.
    if (m_available) return 0;
    const std::int32_t os_type = OSType();
    if (os_type == kRVKOSTypeESX || os_type == kRVKOSTypeESXi) {
        RVKIPMI_LOG(kRVKLogInfo,
                    "Detected the system as ESX and hence blacklisting the checks for loading the driver on Linux "
                    "Operating System");
        return 0;
    }
    struct Check {
        const char* module;
        bool* loaded_before;
    };
    const Check checks[] = {
        {kMsghandler, &m_msghandlerLoadedBefore}, {kDevintf, &m_devintfLoadedBefore}, {kSi, &m_siLoadedBefore}};
    for (const Check& check : checks) {
        if (IsDriverAvailable(utf8(check.module)) == 0) {
            *check.loaded_before = true;
            RVKIPMI_LOG(kRVKLogInfo, "Driver %s is loaded", check.module);
        }
    }
    std::int32_t result = 0;
    // When all three were present, nothing is loaded and m_loadAttempted stays false, so
    // ReleaseIPMIDriver unloads nothing.
    if (m_msghandlerLoadedBefore && m_devintfLoadedBefore && m_siLoadedBefore) {
        m_available = true;
    } else {
        result = LoadIPMIDriver();
        if (result == 0) m_available = true;
    }
    RVKIPMI_LOG(kRVKLogInfo, "Leaving DriverManager::IsIPMIDriverAvailable()");
    return result;
}

// Loads each missing module in the order msghandler, devintf, si. It returns 1 only when all three
// were missing and all three modprobes failed. For example, with only ipmi_si missing and failing,
// loads = 1 and failures = 1, so the result is 0.
std::int32_t DriverManager::LoadIPMIDriver() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering DriverManager::LoadIPMIDriver()");
    m_loadAttempted = true;
    const bool needed[] = {!m_msghandlerLoadedBefore, !m_devintfLoadedBefore, !m_siLoadedBefore};
    const char* modules[] = {kMsghandler, kDevintf, kSi};
    int loads = 0;
    int failures = 0;
    for (int i = 0; i < 3; ++i) {
        if (!needed[i]) continue;
        ++loads;
        if (LoadDriver(utf8(modules[i])) != 0) ++failures;
    }
    RVKIPMI_LOG(kRVKLogInfo, "Leaving DriverManager::LoadIPMIDriver()");
    return loads == 3 && failures == 3 ? 1 : 0;
}

std::int32_t DriverManager::ReleaseIPMIDriver() {
    RVKIPMI_LOG(kRVKLogInfo, "DriverManager::ReleaseIPMIDriver() Entering");
    if (!m_loadAttempted) return 0;
    // Only ESXi skips the unloading, and there the flags are kept as they were.
    if (OSType() != kRVKOSTypeESXi) {
        // Unloads in the reverse of the load order. A module is unloaded whenever it was missing
        // at check time, whether or not its modprobe succeeded.
        const bool loaded_before[] = {m_siLoadedBefore, m_devintfLoadedBefore, m_msghandlerLoadedBefore};
        const char* modules[] = {kSi, kDevintf, kMsghandler};
        for (int i = 0; i < 3; ++i) {
            if (loaded_before[i]) continue;
            ReleaseDriver(utf8(modules[i]));
            RVKIPMI_LOG(kRVKLogInfo, "Unloaded IPMI driver %s since it is already loaded", modules[i]);
        }
        // Clearing these makes the next IsIPMIDriverAvailable check and load from scratch.
        m_siLoadedBefore = false;
        m_devintfLoadedBefore = false;
        m_msghandlerLoadedBefore = false;
        m_available = false;
        m_loadAttempted = false;
        RVKIPMI_LOG(kRVKLogInfo, "DriverManager::ReleaseIPMIDriver() Leaving");
    }
    return 0;
}
