// Operating-system services of the component libraries: shared libraries, shell commands,
// folders and file tests, the hardware-API package Krix and the USB storage module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every member is pure virtual, so only a derived class such as CLinuxImpl can be made. The
// protected destructor also means a delete through an IPlatformImpl pointer does not compile.
class IPlatformImpl {
public:
    virtual bool IsKrixInstalled() = 0;
    virtual int InstallKrix() = 0;
    virtual int UninstallKrix() = 0;
    // Library handles are untyped pointers, so nothing in the types ties a handle given to
    // FreeLibrary or GetProcAddress to the loader that returned it.
    virtual void* LoadLibrary(const std::string& name) = 0;
    virtual void FreeLibrary(void* handle) = 0;
    virtual void* GetProcAddress(void* handle, const std::string& symbol) = 0;
    virtual std::int32_t ExecuteCommand(const std::string& command, bool flag, std::uint64_t* value) = 0;
    virtual std::int32_t ExecuteCommandAsync(const std::string& command, bool flag, std::uint64_t* value) = 0;
    virtual std::uint32_t Sleep(std::uint32_t seconds) = 0;
    virtual std::string getCurrentDirectory() = 0;
    virtual std::string getCurrentProcessDirectory() = 0;
    virtual int changeDirectory(const std::string& path) = 0;
    virtual std::vector<std::string> ListDirectory(const std::string& folder) = 0;
    virtual std::vector<std::string> ListDirectoryEntries(const std::string& folder) = 0;
    virtual bool IsFileExists(const std::string& name) = 0;
    virtual bool IsFileExistsAbs(const std::string& path) = 0;
    virtual void* LoadKrixLibrary(const std::string& name) = 0;
    virtual bool isUSBblocklisted() = 0;
    virtual void unloadUSB() = 0;
    virtual void* LoadSharedLibrary(const std::string& name) = 0;

protected:
    IPlatformImpl() = default;
    // The process-wide instance is never destroyed through the interface.
    ~IPlatformImpl() = default;
};

// Overrides all 20 interface methods. Its constructor and implicit destructor are public, so a
// CLinuxImpl can be made and destroyed as itself, which the interface does not allow.
class CLinuxImpl : public IPlatformImpl {
public:
    CLinuxImpl() = default;

    bool IsKrixInstalled() override;
    int InstallKrix() override;
    int UninstallKrix() override;
    void* LoadLibrary(const std::string& name) override;
    void FreeLibrary(void* handle) override;
    void* GetProcAddress(void* handle, const std::string& symbol) override;
    std::int32_t ExecuteCommand(const std::string& command, bool flag, std::uint64_t* value) override;
    std::int32_t ExecuteCommandAsync(const std::string& command, bool flag, std::uint64_t* value) override;
    std::uint32_t Sleep(std::uint32_t seconds) override;
    std::string getCurrentDirectory() override;
    std::string getCurrentProcessDirectory() override;
    int changeDirectory(const std::string& path) override;
    std::vector<std::string> ListDirectory(const std::string& folder) override;
    std::vector<std::string> ListDirectoryEntries(const std::string& folder) override;
    bool IsFileExists(const std::string& name) override;
    bool IsFileExistsAbs(const std::string& path) override;
    void* LoadKrixLibrary(const std::string& name) override;
    bool isUSBblocklisted() override;
    void unloadUSB() override;
    void* LoadSharedLibrary(const std::string& name) override;

    // These two are not in IPlatformImpl, so code that holds only the interface pointer from
    // PlatformGetInstance cannot call them.
    bool IsVMkernel();
    bool IsVeskKrixPresent();

protected:
    // The kernel's system name as uname reports it ("" when uname fails). Tests replace it
    // to stand in for an ESXi kernel.
    virtual std::string KernelSystemName();

private:
    // These helpers are private, so only CLinuxImpl's own members call them.
    std::string KrixLibraryFolder();
    std::string KrixScriptCommand(const char* argument);
};

// Whether the first line of "/etc/vmware-release" names ESX 3 or 4.
bool getLinuxOSVer();
// Whether usb_storage is built into the running kernel.
bool isUSBStorageStaticallyLinked();

// Creates (or empties) DEBUG_SWITCH_FILE in the working folder.
bool CreateDebugSwitchFile();

// Hands the instance out as an IPlatformImpl pointer, so a caller cannot delete it through that
// pointer, because the destructor is protected.
IPlatformImpl* PlatformGetInstance();
// There is one free function for each of the 20 interface methods, with the same parameters and
// result as the method of like name.
bool PlatformIsKrixInstalled();
int PlatformInstallKrix();
int PlatformUninstallKrix();
void* PlatformLoadLibrary(const std::string& name);
void PlatformFreeLibrary(void* handle);
void* PlatformGetProcAddress(void* handle, const std::string& symbol);
std::int32_t PlatformExecuteCommand(const std::string& command, bool flag, std::uint64_t* value);
std::int32_t PlatformExecuteCommandAsync(const std::string& command, bool flag, std::uint64_t* value);
std::uint32_t PlatformSleep(std::uint32_t seconds);
std::string PlatformGetCurrentDirectory();
std::string PlatformGetCurrentProcessDirectory();
int PlatformChangeDirectory(const std::string& path);
std::vector<std::string> PlatformListDirectory(const std::string& folder);
std::vector<std::string> PlatformListDirectoryEntries(const std::string& folder);
bool PlatformIsFileExists(const std::string& name);
bool PlatformIsFileExistsAbs(const std::string& path);
void* PlatformLoadKrixLibrary(const std::string& name);
// The interface method is spelt isUSBblocklisted, while this free function spells it
// PlatformIsUSBBlocklisted.
bool PlatformIsUSBBlocklisted();
void PlatformUnloadUSB();
void* PlatformLoadSharedLibrary(const std::string& name);
