// CLinuxImpl: the platform facade on Linux, ESX and ESXi.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/PlatformImpl.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/process/program_search.h"
#include "vk_common_utility/process/shell_command.h"

namespace {

// Buffer size for getcwd and readlink; readlink is given one byte less, and the zero-filled buffer
// keeps room after the text.
constexpr std::size_t kPathBufferSize = 2048;
constexpr std::size_t kReleaseLineCapacity = 1024;
// unloadUSB tries rmmod up to 59 times and sleeps 1 second after each failure, so it gives up
// after about a minute.
constexpr int kRmmodAttempts = 59;
constexpr std::uint32_t kRmmodPauseSeconds = 1;

// The first folder is used on Linux and the second when the kernel is VMkernel (ESXi);
// KrixLibraryFolder picks one through IsVMkernel.
const char* const kKrixFolder = "/opt/orvane/qbx64/lib/";
const char* const kKrixFolderEsxi = "/scratch/opt/orvane/qbx/lib/";
const char* const kKrixLibrary = "libqtbmi.so";
const char* const kKrixLibrary64 = "libqtbmi64.so";
const char* const kKrixInstallScript = "qbxhalcyrainstall.sh";
const char* const kVmwareRelease = "/etc/vmware-release";

// Every command sends its output to /dev/null, so only the exit status that run_shell_command
// reports is used.
const char* const kLsmodCommand = "lsmod | grep usb_storage  > /dev/null 2>&1";
const char* const kModprobeCommand = "modprobe usb_storage  > /dev/null 2>&1";
const char* const kRmmodCommand = "rmmod usb_storage  > /dev/null 2>&1";
// grep exits 0 when the running kernel's modules.builtin lists usb-storage.ko or usb_storage.ko,
// case ignored; the shell expands $(uname -r).
const char* const kBuiltinCommand =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";

// Process-wide state of the implementation.
std::int32_t g_krix_install_count = 0;
// Set by the first InstallKrix; when true, the matching UninstallKrix leaves the library in place.
bool g_krix_present_before_install = false;
// True once isUSBblocklisted has run its lsmod/modprobe check; unloadUSB clears all three flags,
// so the next check runs in full again.
bool g_usb_check_done = false;
// True only when this process loaded usb_storage through modprobe, and only then does unloadUSB
// run rmmod.
bool g_usb_storage_loaded_here = false;
// The cached answer of isUSBblocklisted, read only while g_usb_check_done is true.
bool g_usb_storage_blocklisted = false;

// FACADE_LOG passes the caller's __LINE__ with this file's name; CBaseLogger::Log drops the entry
// while the logger is not open.
void log_line(std::uint32_t line, const std::string& text) { CBaseLogger::GetInstance().Log(__FILE__, line, text); }
#define FACADE_LOG(text) log_line(__LINE__, (text))

// The folder that a listing reads: an empty text names the working folder.
std::string listed_folder(const std::string& folder) { return folder.empty() ? "." : folder; }

// The entry names of the folder, in listing order; none when it cannot be opened.
std::vector<std::string> folder_entries(const std::string& path) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list; the status of list_folder is discarded.
    const vk::UniqueFd opened = vk::open_folder_path(path);
    if (opened.valid()) (void)vk::list_folder(opened.get(), names);
    return names;
}

}  // namespace

std::string CLinuxImpl::KernelSystemName() {
    utsname info{};
    // A failed uname gives an empty name, which IsVMkernel treats as not VMkernel.
    if (uname(&info) != 0) return std::string();
    return info.sysname;
}

bool CLinuxImpl::IsVMkernel() {
    std::string name = KernelSystemName();
    // The comparison ignores case, so "vmkernel" matches as well.
    return !name.empty() && strcasecmp(name.c_str(), "VMkernel") == 0;
}

std::string CLinuxImpl::KrixLibraryFolder() { return IsVMkernel() ? kKrixFolderEsxi : kKrixFolder; }

std::string CLinuxImpl::KrixScriptCommand(const char* argument) {
    // The script path is the executable's folder plus the script name, shell-quoted so spaces in
    // it survive; the argument is appended unquoted, and in this file it is only "install" or
    // "uninstall".
    return vk::shell_quote(getCurrentProcessDirectory() + kKrixInstallScript) + " " + argument;
}

// Tries the plain library name and then the 64-bit name in the platform's folder; a handle that
// loads is closed at once, so the call only probes.
bool CLinuxImpl::IsKrixInstalled() {
    std::string folder = KrixLibraryFolder();
    void* handle = LoadLibrary(folder + kKrixLibrary);
    FACADE_LOG("Load library using " + folder + kKrixLibrary);
    if (handle == nullptr) handle = LoadLibrary(folder + kKrixLibrary64);
    if (handle == nullptr) return false;
    FACADE_LOG("KRIX is installed in the system");
    FreeLibrary(handle);
    return true;
}

bool CLinuxImpl::IsVeskKrixPresent() {
    // Bare names carry no slash, so dlopen searches the loader's default paths instead of the Krix
    // folder.
    void* handle = LoadLibrary(kKrixLibrary);
    if (handle == nullptr) handle = LoadLibrary(kKrixLibrary64);
    if (handle == nullptr) return false;
    FreeLibrary(handle);
    return true;
}

int CLinuxImpl::InstallKrix() {
    // Only the first call in the process does any work; later calls return 0 and only raise the
    // count that UninstallKrix lowers.
    if (g_krix_install_count++ != 0) return 0;
    g_krix_present_before_install = IsKrixInstalled();
    if (g_krix_present_before_install) return 0;
    FACADE_LOG("InstallKrix: Custom Krix Not Already Present");
    std::string command = KrixScriptCommand("install");
    FACADE_LOG("Executimg command: " + command);
    // Returns 0 when the library was already present, the script exited with 0, or the script
    // failed but a library is found by bare name; 1 otherwise.
    if (ExecuteCommand(command, false, nullptr) == 0) {
        FACADE_LOG("InstallKrix: Custome Krix Installed Successfully");
        return 0;
    }
    FACADE_LOG("InstallKrix: Krix Installation Failed");
    if (IsVeskKrixPresent()) {
        FACADE_LOG("InstallKrix: Found Vesk Krix");
        return 0;
    }
    FACADE_LOG("InstallKrix: Vesk Krix Not Present");
    return 1;
}

int CLinuxImpl::UninstallKrix() {
    // The uninstall script runs only when the count drops to 0 and the library was absent before
    // the first install; e.g. two installs and one uninstall leave the count at 1, and nothing is
    // removed.
    if (--g_krix_install_count != 0 || g_krix_present_before_install) {
        FACADE_LOG("UninstallKrix: Krix Uninstalled Successfully");
        return 0;
    }
    if (ExecuteCommand(KrixScriptCommand("uninstall"), false, nullptr) != 0) return 1;
    FACADE_LOG("UninstallKrix: Krix Uninstalled Successfully");
    return 0;
}

void* CLinuxImpl::LoadLibrary(const std::string& name) {
    // A name with a slash is a path and must be an existing regular file before dlopen is tried; a
    // bare name goes straight to dlopen's search. RTLD_NOW resolves every symbol at load, so
    // unresolved symbols fail here.
    if (name.find('/') != std::string::npos && !IsFileExistsAbs(name)) return nullptr;
    return dlopen(name.c_str(), RTLD_NOW);
}

void* CLinuxImpl::LoadSharedLibrary(const std::string& name) { return LoadLibrary(name); }

void CLinuxImpl::FreeLibrary(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

void* CLinuxImpl::GetProcAddress(void* handle, const std::string& symbol) {
    // A null handle gives null without calling dlsym.
    if (handle == nullptr) return nullptr;
    return dlsym(handle, symbol.c_str());
}

// Commands run through the shell with the program search of the whole system, so that the
// programs they name are found also from a short PATH such as cron's; the status is system()'s.
// Not through system() itself: it ignores interrupts while the command runs, and a Ctrl-C then
// would be lost to the run.
std::int32_t CLinuxImpl::ExecuteCommand(const std::string& command, bool, std::uint64_t*) {
    // The flag and the pointer are ignored on this platform.
    return vk::run_shell_command(command);
}

std::int32_t CLinuxImpl::ExecuteCommandAsync(const std::string& command, bool, std::uint64_t*) {
    // The trailing "&" makes the shell start the command in the background, so the status is the
    // shell's rather than the command's.
    return vk::run_shell_command(command + " &");
}

// Returns the seconds still left when a signal ends the sleep early, 0 otherwise.
std::uint32_t CLinuxImpl::Sleep(std::uint32_t seconds) { return ::sleep(seconds); }

std::string CLinuxImpl::getCurrentDirectory() {
    char buffer[kPathBufferSize] = {};
    // When getcwd fails, e.g. on a path longer than the buffer, the result is just "/".
    if (getcwd(buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
    return std::string(buffer) + "/";
}

std::string CLinuxImpl::getCurrentProcessDirectory() {
    char buffer[kPathBufferSize] = {};
    // readlink writes no terminating zero, so the string is built from the length it returns.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        FACADE_LOG("CLinuxImpl::getCurrentProcessDirectory() failed via readlink");
        // When /proc/self/exe cannot be read, the working folder stands in for the executable's
        // folder.
        if (getcwd(buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
        return std::string(buffer) + "/";
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    std::string::size_type slash = path.rfind('/');
    // Drops the executable's own name, e.g. "/opt/x/bin/tool" becomes "/opt/x/bin/", the prefix
    // that KrixScriptCommand puts before the script name.
    if (slash != std::string::npos) path.erase(slash);
    return path + "/";
}

int CLinuxImpl::changeDirectory(const std::string& path) {
    (void)!chdir(path.c_str());
    // The result of chdir is discarded, so 1 comes back whether or not the folder changed.
    return 1;
}

std::vector<std::string> CLinuxImpl::ListDirectory(const std::string& folder) {
    const std::string path = listed_folder(folder);
    std::vector<std::string> entries = folder_entries(path);
    // Each name gets the listed folder as a prefix, e.g. ListDirectory("") gives "./name".
    for (std::string& entry : entries) entry.insert(0, path + "/");
    return entries;
}

std::vector<std::string> CLinuxImpl::ListDirectoryEntries(const std::string& folder) {
    // Bare entry names, with no folder prefix.
    return folder_entries(listed_folder(folder));
}

bool CLinuxImpl::IsFileExistsAbs(const std::string& path) {
    // A file that can be read: looked at first and opened only when it is a regular one, so
    // nothing under the name (a FIFO, a device) can block or be opened.
    const bool exists = vk::open_document(path, vk::LastLink::Followed).result == vk::BoundedRead::Ok;
    FACADE_LOG("CLinuxImpl::IsFileExistsAbs() File name " + path + (exists ? " exist" : " doesnt exist"));
    return exists;
}

// getCurrentDirectory ends with "/", so the name is joined without another separator.
bool CLinuxImpl::IsFileExists(const std::string& name) { return IsFileExistsAbs(getCurrentDirectory() + name); }

// The platform's Krix folder is tried first, then the bare name through the loader's search; each
// failure is logged and null comes back when both fail.
void* CLinuxImpl::LoadKrixLibrary(const std::string& name) {
    std::string folder = KrixLibraryFolder();
    void* handle = LoadLibrary(folder + name);
    if (handle != nullptr) return handle;
    FACADE_LOG("LoadKrixLibrary: Unable to Load " + name + " from " + folder);
    handle = LoadLibrary(name);
    if (handle == nullptr) FACADE_LOG("LoadKrixLibrary: Unable to Load " + name + " from " + "Vesk");
    return handle;
}

// True only when /etc/vmware-release exists and its first line, lowercased, names ESX 3 or ESX 4;
// stat is called first so a missing file ends quietly as false.
bool getLinuxOSVer() {
    struct stat info {};
    if (stat(kVmwareRelease, &info) != 0) return false;
    std::string line = vk::read_first_line(kVmwareRelease, kReleaseLineCapacity, vk::LastLink::Followed);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (line.find("vmware esx server 3") != std::string::npos) {
        FACADE_LOG("getLinuxOSVer: ESX 3 Found");
        return true;
    }
    if (line.find("vmware esx 4.1") != std::string::npos || line.find("vmware esx 4") != std::string::npos) {
        FACADE_LOG("getLinuxOSVer: ESX 4 Found");
        return true;
    }
    FACADE_LOG("getLinuxOSVer: Unrecognized VMWare Found");
    return false;
}

bool isUSBStorageStaticallyLinked() {
    FACADE_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked Start");
    // A free function, so it reaches the command runner through the process-wide facade instance.
    if (PlatformExecuteCommand(kBuiltinCommand, false, nullptr) == 0) {
        FACADE_LOG("CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel");
        return true;
    }
    FACADE_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked End");
    return false;
}

bool CLinuxImpl::isUSBblocklisted() {
    FACADE_LOG(" CLinuxImpl::isUSBblocklisted Start");
    // ESX and ESXi hosts skip the check and the cache and are never reported as blocklisted.
    if (IsVMkernel() || getLinuxOSVer()) {
        FACADE_LOG(" CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX");
        return false;
    }
    // The built-in test runs on every call, before the cached answer is read.
    if (isUSBStorageStaticallyLinked()) return false;
    if (g_usb_check_done) {
        FACADE_LOG(" CLinuxImpl::isUSBblocklisted check has already been performed earlier.");
        FACADE_LOG(" CLinuxImpl::isUSBblocklisted End");
        return g_usb_storage_blocklisted;
    }
    FACADE_LOG(" CLinuxImpl::isUSBblocklisted check is being done for the first time.");
    // First call: a loaded module is not blocklisted; otherwise modprobe is tried and lsmod is run
    // again to confirm; a module that can be neither found nor loaded counts as blocklisted.
    if (ExecuteCommand(kLsmodCommand, false, nullptr) == 0) {
        FACADE_LOG("CLinuxImpl::isUSBblocklisted usb_storage module is already present.");
    } else if (ExecuteCommand(kModprobeCommand, false, nullptr) == 0 &&
               ExecuteCommand(kLsmodCommand, false, nullptr) == 0) {
        FACADE_LOG("CLinuxImpl::isUSBblocklisted loading usb_storage module is successful.");
        g_usb_storage_loaded_here = true;
    } else {
        FACADE_LOG(
            "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was unsuccessful.");
        g_usb_storage_blocklisted = true;
    }
    FACADE_LOG(" CLinuxImpl::isUSBblocklisted End");
    g_usb_check_done = true;
    return g_usb_storage_blocklisted;
}

void CLinuxImpl::unloadUSB() {
    FACADE_LOG(" CLinuxImpl::unloadUSB Start");
    // rmmod is run only when isUSBblocklisted loaded the module; the state below is reset even
    // when every attempt fails.
    if (g_usb_storage_loaded_here) {
        FACADE_LOG(" CLinuxImpl::unloadUSB usb module need be unloaded");
        for (int attempt = 0; attempt < kRmmodAttempts; ++attempt) {
            if (ExecuteCommand(kRmmodCommand, false, nullptr) == 0) {
                FACADE_LOG("CLinuxImpl::unloadUSB unloading usb module is successful.");
                break;
            }
            // The pause also follows the last failed attempt.
            Sleep(kRmmodPauseSeconds);
            FACADE_LOG("CLinuxImpl::unloadUSB unloading usb module is not successful.");
        }
    } else {
        FACADE_LOG(" CLinuxImpl::unloadUSB is not required.");
    }
    FACADE_LOG(" CLinuxImpl::unloadUSB End");
    g_usb_check_done = false;
    g_usb_storage_loaded_here = false;
    g_usb_storage_blocklisted = false;
}
