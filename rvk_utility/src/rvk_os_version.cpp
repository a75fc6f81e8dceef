/*
 * Creates and queries a Linux operating-system-version object that callers hold through a raw
 * pointer, and wraps the pthread mutex calls. CreateOSVersionObject allocates only when the holder
 * is null and then runs DetectOSType, which combines the first line of a release file with the
 * uname system name. The getters read fields straight through the holder, so the object must have
 * been created first. DeleteOSVersionObject frees the object but leaves the pointer set, so
 * ClearOSVersionObject is the separate step that nulls it.
 */
#include "rvk_utility/rvk_os_version.h"

#include <strings.h>
#include <sys/utsname.h>

#include "vk_common_utility/files/bounded_read.h"

namespace {

// Only the first line of this file is read, and it is searched for "VMware ESX".
const char* const kVMwareReleaseFile = "/etc/vmware-release";
// Longest first line of the release file that is read.
constexpr std::size_t kReleaseLineLimit = 1024;

}  // namespace

RVKOperatingSystemVersion::~RVKOperatingSystemVersion() = default;
RVKLXOperatingSystemVersion::~RVKLXOperatingSystemVersion() = default;

RVKString RVKLXOperatingSystemVersion::GetVersionString() {
    RVKString text;
    text.AppendNumber(m_major);
    text += ".";
    text.AppendNumber(m_minor);
    text += ".";
    text.AppendNumber(m_third);
    text += ".";
    text.AppendNumber(m_fourth);
    text += "-";
    text.append(m_suffix);
    return text;
}

namespace rvk::detail {

// Starts at 0 (nothing detected). The system-name test runs second, so a "VMkernel" name in any
// letter case gives ESXi even when the release line also matched ESX.
std::int32_t detect_os_type(const std::string& release_file, const std::string& system_name) {
    std::int32_t type = 0;
    if (vk::read_first_line(release_file, kReleaseLineLimit, vk::LastLink::Followed).find("VMware ESX") !=
        std::string::npos) {
        type = kRVKOSTypeESX;
    }
    if (strcasecmp(system_name.c_str(), "VMkernel") == 0) type = kRVKOSTypeESXi;
    return type;
}

}  // namespace rvk::detail

std::int32_t RVKLXOperatingSystemVersion::DetectOSType() {
    struct utsname names {};
    // When uname fails the name is empty, so only the release file can set a type.
    const std::string system_name = ::uname(&names) == 0 ? names.sysname : "";
    const std::int32_t type = rvk::detail::detect_os_type(kVMwareReleaseFile, system_name);
    // A result of 0 keeps whatever m_osType already held; the method reports 1 in every case.
    if (type != 0) m_osType = type;
    return 1;
}

// An existing object is kept as it is and is not detected again; the return is always 1.
std::int32_t CreateOSVersionObject(RVKOperatingSystemVersion*& holder) {
    if (holder == nullptr) {
        holder = new RVKLXOperatingSystemVersion();
        holder->DetectOSType();
    }
    return 1;
}

// These getters dereference the holder with no null check, so they are only valid after
// CreateOSVersionObject.
std::int32_t GetOSVersionType(RVKOperatingSystemVersion* const& holder) { return holder->m_osType; }
std::int32_t GetOSVersionValue1(RVKOperatingSystemVersion* const& holder) { return holder->m_value1; }
std::int32_t GetOSVersionValue2(RVKOperatingSystemVersion* const& holder) { return holder->m_value2; }
std::int32_t GetOSVersionValue3(RVKOperatingSystemVersion* const& holder) { return holder->m_value3; }
RVKOperatingSystemVersion* GetOSVersionObject(RVKOperatingSystemVersion* const& holder) { return holder; }

void ClearOSVersionObject(RVKOperatingSystemVersion*& holder) { holder = nullptr; }

void DeleteOSVersionObject(RVKOperatingSystemVersion*& holder) {
    // The holder keeps its (now dangling) value: callers clear it themselves.
    delete holder;
}

// Stores the fixed text "6.5" in the object and returns a copy of it.
RVKString SetESXVersion(RVKLXOperatingSystemVersion& object) {
    object.m_esxVersion = RVKString("6.5", RVKString::kModeUtf8);
    return object.m_esxVersion;
}

int RVKMutexInit(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }
int RVKMutexDestroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
// Lock and unlock return 1 whatever pthread reports, while init and destroy pass the pthread
// result through.
int RVKMutexLock(pthread_mutex_t* mutex) {
    pthread_mutex_lock(mutex);
    return 1;
}
int RVKMutexUnlock(pthread_mutex_t* mutex) {
    pthread_mutex_unlock(mutex);
    return 1;
}
