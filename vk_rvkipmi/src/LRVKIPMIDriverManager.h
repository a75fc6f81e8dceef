// Makes sure the kernel modules behind the OpenIPMI device are loaded (lsmod, modprobe) and
// unloads again (rmmod) the ones it had to load. Nothing is tested or loaded on ESX/ESXi.
#pragma once

#include <cstdint>

#include "rvk_utility/rvk_os_version.h"
#include "rvk_utility/rvk_string.h"

class IRVKIPMIDriverManager {
public:
    virtual std::int32_t IsIPMIDriverAvailable() = 0;
    virtual std::int32_t ReleaseIPMIDriver() = 0;
    virtual ~IRVKIPMIDriverManager() = default;
};

class DriverManager : public IRVKIPMIDriverManager {
public:
    DriverManager();
    DriverManager(const DriverManager&) = delete;
    DriverManager& operator=(const DriverManager&) = delete;
    // Runs ReleaseIPMIDriver.
    ~DriverManager() override;

    // 0 when the modules are present or could be loaded (or on ESX/ESXi), 1 when all three
    // were missing and none could be loaded.
    std::int32_t IsIPMIDriverAvailable() override;
    // Unloads, in reverse order and 3 s apart, what this manager found missing; 0.
    std::int32_t ReleaseIPMIDriver() override;
    std::int32_t LoadIPMIDriver();
    std::int32_t IsDriverAvailable(const RVKString& module);
    std::int32_t LoadDriver(const RVKString& module);
    std::int32_t ReleaseDriver(const RVKString& module);

    // The manager of the process: it lives until the process ends, so the module check runs
    // once per run and modules it loaded are unloaded once, at the end of the process (only
    // by the process that loaded them).
    static DriverManager& Process();

private:
    std::int32_t OSType();

    bool m_devintfLoadedBefore = false;
    bool m_msghandlerLoadedBefore = false;
    bool m_siLoadedBefore = false;
    bool m_available = false;
    bool m_loadAttempted = false;
    RVKOperatingSystemVersion* m_osVersion = nullptr;
};
