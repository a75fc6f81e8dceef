// The free functions of the platform facade: each fetches the process-wide instance.
#include <fcntl.h>

#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/PlatformImpl.h"
#include "vk_common_utility/files/created_file.h"

namespace {
// Created on first use and kept until the process ends.
IPlatformImpl* g_instance = nullptr;
}  // namespace

IPlatformImpl* PlatformGetInstance() {
    // Every Platform* function goes through this object, so they all share the state kept in
    // LinuxImpl's globals, such as the Krix install count and the USB flags.
    if (g_instance == nullptr) g_instance = new CLinuxImpl();
    return g_instance;
}

bool CreateDebugSwitchFile() {
    // Creates the file, or empties an existing one, in the working folder; CSMBIOSInventory's
    // constructor checks only that it exists, relative to the working folder, before opening the
    // log.
    return vk::open_creating(DEBUG_SWITCH_FILE, O_WRONLY | O_TRUNC | O_CLOEXEC, vk::kDocumentFileMode).valid();
}

// Each wrapper passes its arguments on unchanged and returns the CLinuxImpl method's result.
bool PlatformIsKrixInstalled() { return PlatformGetInstance()->IsKrixInstalled(); }
int PlatformInstallKrix() { return PlatformGetInstance()->InstallKrix(); }
int PlatformUninstallKrix() { return PlatformGetInstance()->UninstallKrix(); }
void* PlatformLoadLibrary(const std::string& name) { return PlatformGetInstance()->LoadLibrary(name); }
void PlatformFreeLibrary(void* handle) { PlatformGetInstance()->FreeLibrary(handle); }
void* PlatformGetProcAddress(void* handle, const std::string& symbol) {
    return PlatformGetInstance()->GetProcAddress(handle, symbol);
}
// The flag and the pointer are passed along, and CLinuxImpl ignores both.
std::int32_t PlatformExecuteCommand(const std::string& command, bool flag, std::uint64_t* value) {
    return PlatformGetInstance()->ExecuteCommand(command, flag, value);
}
std::int32_t PlatformExecuteCommandAsync(const std::string& command, bool flag, std::uint64_t* value) {
    return PlatformGetInstance()->ExecuteCommandAsync(command, flag, value);
}
std::uint32_t PlatformSleep(std::uint32_t seconds) { return PlatformGetInstance()->Sleep(seconds); }
std::string PlatformGetCurrentDirectory() { return PlatformGetInstance()->getCurrentDirectory(); }
std::string PlatformGetCurrentProcessDirectory() { return PlatformGetInstance()->getCurrentProcessDirectory(); }
int PlatformChangeDirectory(const std::string& path) { return PlatformGetInstance()->changeDirectory(path); }
std::vector<std::string> PlatformListDirectory(const std::string& folder) {
    return PlatformGetInstance()->ListDirectory(folder);
}
std::vector<std::string> PlatformListDirectoryEntries(const std::string& folder) {
    return PlatformGetInstance()->ListDirectoryEntries(folder);
}
bool PlatformIsFileExists(const std::string& name) { return PlatformGetInstance()->IsFileExists(name); }
bool PlatformIsFileExistsAbs(const std::string& path) { return PlatformGetInstance()->IsFileExistsAbs(path); }
void* PlatformLoadKrixLibrary(const std::string& name) { return PlatformGetInstance()->LoadKrixLibrary(name); }
// The answer is cached in process-wide state until PlatformUnloadUSB resets it.
bool PlatformIsUSBBlocklisted() { return PlatformGetInstance()->isUSBblocklisted(); }
void PlatformUnloadUSB() { PlatformGetInstance()->unloadUSB(); }
void* PlatformLoadSharedLibrary(const std::string& name) { return PlatformGetInstance()->LoadSharedLibrary(name); }
