// Operating-system version objects (tells VMware ESX and ESXi apart from everything else) and
// the POSIX mutex wrappers of the RVK utilities.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "rvk_utility/rvk_string.h"

inline constexpr std::int32_t kRVKOSTypeESX = 18;   // VMware ESX service console
inline constexpr std::int32_t kRVKOSTypeESXi = 19;  // VMware ESXi (VMkernel)

class RVKOperatingSystemVersion {
public:
    RVKOperatingSystemVersion() = default;
    RVKOperatingSystemVersion(const RVKOperatingSystemVersion&) = delete;
    RVKOperatingSystemVersion& operator=(const RVKOperatingSystemVersion&) = delete;
    virtual ~RVKOperatingSystemVersion();
    virtual RVKString GetVersionString() = 0;
    virtual std::int32_t DetectOSType() = 0;

    std::int32_t m_osType = 0;
    std::int32_t m_value1 = 0;
    std::int32_t m_value2 = 0;
    std::int32_t m_value3 = 0;
    RVKString m_name;
};

class RVKLXOperatingSystemVersion : public RVKOperatingSystemVersion {
public:
    ~RVKLXOperatingSystemVersion() override;
    // major.minor.third.fourth-suffix
    RVKString GetVersionString() override;
    // 18 when the first line of "/etc/vmware-release" holds "VMware ESX", 19 when the kernel
    // calls itself VMkernel (either case); returns 1.
    std::int32_t DetectOSType() override;

    std::int32_t m_major = 0;
    std::int32_t m_minor = 0;
    std::int32_t m_third = 0;
    std::int32_t m_fourth = 0;
    RVKString m_suffix;
    RVKString m_esxVersion;
};

namespace rvk::detail {
// The detection rule on a given release file and kernel system name (tests use it directly).
std::int32_t detect_os_type(const std::string& release_file, const std::string& system_name);
}  // namespace rvk::detail

// The holder is a caller-owned slot, empty (null) or holding one object.
std::int32_t CreateOSVersionObject(RVKOperatingSystemVersion*& holder);
std::int32_t GetOSVersionType(RVKOperatingSystemVersion* const& holder);
std::int32_t GetOSVersionValue1(RVKOperatingSystemVersion* const& holder);
std::int32_t GetOSVersionValue2(RVKOperatingSystemVersion* const& holder);
std::int32_t GetOSVersionValue3(RVKOperatingSystemVersion* const& holder);
RVKOperatingSystemVersion* GetOSVersionObject(RVKOperatingSystemVersion* const& holder);
// Empties the holder without releasing the object.
void ClearOSVersionObject(RVKOperatingSystemVersion*& holder);
// Releases the held object; the holder keeps its value.
void DeleteOSVersionObject(RVKOperatingSystemVersion*& holder);
RVKString SetESXVersion(RVKLXOperatingSystemVersion& object);

int RVKMutexInit(pthread_mutex_t* mutex);
int RVKMutexDestroy(pthread_mutex_t* mutex);
int RVKMutexLock(pthread_mutex_t* mutex);
int RVKMutexUnlock(pthread_mutex_t* mutex);
