// USBDevice: construction, operating-system detection, arbitrator check, mount and unmount.
#include "PMDataCollector/usb_device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <strings.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"

#include "shell.h"

namespace pmdc {
namespace {

// Together with kMountRetrySeconds, mounting is retried about once a second for up to 60 attempts.
constexpr int kMountAttempts = 60;
constexpr unsigned kMountRetrySeconds = 1;
// Each ESXi find attempt that reaches the volume check waits kEsxiSettleSeconds, 2 s, after the
// rescans.
constexpr int kEsxiFindAttempts = 60;
constexpr unsigned kEsxiSettleSeconds = 2;
// Stale-volume cleanup on kOsEsxi: up to 5 rounds, 2 s apart.
constexpr int kEsxiCleanAttempts = 5;
constexpr unsigned kEsxiCleanRetrySeconds = 2;
// Caps what ExecuteCommand keeps of a command's output at 512 bytes.
constexpr std::size_t kCommandOutputLimit = 512;
constexpr std::size_t kMaxLine = 1023;

constexpr const char* kEsxRelease = "/etc/vmware-release";
constexpr const char* kRedHatRelease = "/etc/redhat-release";
constexpr const char* kWpzVersion = "/wpz-version";
constexpr const char* kSuseRelease = "/etc/SuSE-release";
constexpr const char* kVersionFile = "/VERSION";
constexpr const char* kVerInfoFile = "/VER_INFO";
// The id that getDevicePathEsxi looks for in lsusb output.
constexpr const char* kBmcUsbId = "0624:0250";

#define USB_LOG(message) LogLine(__FILE__, __LINE__, (message))

bool file_exists(const char* path) { return ::access(path, F_OK) == 0; }

// Files of the system, read as documents (a link in the last name followed): only a regular
// file is opened, so nothing in its place can block the run.
std::string first_line(const char* path) { return vk::read_first_line(path, kMaxLine, vk::LastLink::Followed); }

// Searches the whole file content, not line by line, up to kMaxDocumentBytes. A missing, oversized
// or unreadable file gives false.
bool any_line_contains(const char* path, const char* needle) {
    std::string content;
    int error_number = 0;
    return vk::read_file_bounded(path, content, error_number, vk::kMaxDocumentBytes, vk::LastLink::Followed) ==
               vk::BoundedRead::Ok &&
           content.find(needle) != std::string::npos;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Keeps only the last path part of the source file: "src/usb_device.cpp" is logged as
// "usb_device.cpp". Output goes to standard error.
void LogLine(const char* file, int line, const std::string& message) {
    const char* slash = std::strrchr(file, '/');
    std::fprintf(stderr, "%s:%d %s\n", slash != nullptr ? slash + 1 : file, line, message.c_str());
}

USBDevice::USBDevice() = default;

// A nonzero sgDriverMissing makes GetDeviceWithLabel skip the sg scan and use sd disks directly.
USBDevice::USBDevice(int sgDriverMissing) : sgDriverMissing_(sgDriverMissing) { USB_LOG("USBDevice::USBDevice"); }

USBDevice::~USBDevice() { USB_LOG("USBDevice::~USBDevice"); }

// usable_ is reset to true on each call. Only kOsEsx and kOsEsxi are checked: a grep -q exit
// status of 0 means an arbitrator process line was found, so the device is marked unusable.
void USBDevice::Start() {
    getLinuxOSVer();
    usable_ = true;
    std::string command;
    if (osType_ == kOsEsx) {
        command = "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null";
    } else if (osType_ == kOsEsxi) {
        command = "ps | grep -i -q vmware-usbarbitrator  > /dev/null";
    } else {
        return;
    }
    if (RunCommand(command) == 0) {
        USB_LOG("usbarbitrator serice is running.. please stop it");
        usable_ = false;
    }
}

// The kernel's sysname from uname, or "" when uname fails.
std::string USBDevice::KernelSystemName() {
    struct utsname name {};
    if (::uname(&name) != 0) return {};
    return name.sysname;
}

int USBDevice::RunCommand(const std::string& command) { return RunShell(command); }

// Returns "" only when the command did not run and produced nothing. Output already read is
// returned even if the status is -1.
std::string USBDevice::ExecuteCommand(const std::string& command) {
    USB_LOG(command);
    int status = 0;
    std::string output = RunShellOutput(command, kCommandOutputLimit, &status);
    if (status < 0 && output.empty()) {
        USB_LOG("executeCmd : popen failed");
        return {};
    }
    USB_LOG(output);
    return output;
}

// Widens seconds to 64 bits before multiplying, so a large count does not overflow unsigned.
void USBDevice::SleepSeconds(unsigned seconds) { vk::sleep_ms(std::uint64_t{seconds} * 1000); }

// The first successful call classifies the system and caches it in osType_; later calls return at
// once. If setuid(0) fails, osType_ stays kOsUnknown and the next call tries again. The kernel
// name is checked first, then release files in a fixed order, and anything unrecognised ends as
// kOsRedHat.
bool USBDevice::getLinuxOSVer() {
    if (osType_ != kOsUnknown) {
        USB_LOG("getLinuxOSVer OS Version previously set");
        return true;
    }
    if (::setuid(0) != 0) {
        USB_LOG("getLinuxOSVer:user is not root");
        return false;
    }
    if (::strcasecmp(KernelSystemName().c_str(), "VMkernel") == 0) {
        osType_ = kOsEsxi;
        USB_LOG("getLinuxOSVer: ESXi Found");
        return true;
    }
    if (file_exists(kEsxRelease)) {
        if (first_line(kEsxRelease).find("VMware ESX ") != std::string::npos) {
            osType_ = kOsEsx;
            USB_LOG("getLinuxOSVer: ESX Found");
            return true;
        }
        USB_LOG("getLinuxOSVer: Unrecognized VMWare Found");
    }
    if (file_exists(kRedHatRelease)) {
        const std::string line = first_line(kRedHatRelease);
        if (line.find("Red Hat") != std::string::npos) {
            osType_ = kOsRedHat;
            USB_LOG("getLinuxOSVer REDHAT found");
            return true;
        }
        if (line.find("XenServer") != std::string::npos) {
            osType_ = kOsXenServer;
            USB_LOG("getLinuxOSVer Xenserver found");
            return true;
        }
        // When /wpz-version exists but lacks the marker, the "Cent" test is skipped and the checks
        // continue with the files below.
        if (file_exists(kWpzVersion)) {
            if (any_line_contains(kWpzVersion, "WPZ_MAJOR_VERSION")) {
                osType_ = kOsNewEmbedded;
                USB_LOG("getLinuxOSVer: NEW UFX(YRF) Found");
                return true;
            }
        } else if (line.find("Cent") != std::string::npos) {
            osType_ = kOsCentOs;
            USB_LOG("getLinuxOSVer CentOS found");
            return true;
        }
    }
    // The file's presence alone selects kOsSles; its content is not read.
    if (file_exists(kSuseRelease)) {
        osType_ = kOsSles;
        USB_LOG("getLinuxOSVer: SLES Found");
        return true;
    }
    if (any_line_contains(kVersionFile, "WPZ_MAJOR_VERSION")) {
        osType_ = kOsEmbedded;
        USB_LOG("getLinuxOSVer: UFX(WPZ) Found");
        return true;
    }
    if (any_line_contains(kVerInfoFile, "YRF_MAJOR_VERSION")) {
        osType_ = kOsEmbedded;
        USB_LOG("getLinuxOSVer: UFX(YRF) Found");
        return true;
    }
    osType_ = kOsRedHat;
    return true;
}

// A grep that finds nothing exits nonzero, which means stopped. A command that could not run (-1)
// also counts as stopped. All systems other than kOsEsx and kOsEsxi report stopped.
bool USBDevice::IsUSBArbitratorStopped() {
    getLinuxOSVer();
    if (osType_ == kOsEsx) return RunCommand("ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null") != 0;
    if (osType_ == kOsEsxi) return RunCommand("ps | grep -i -q vmware-usbarbitrator  > /dev/null") != 0;
    return true;
}

// The command prints grep's exit status, so "0\n" means loaded and "1\n" means not loaded. The end
// check rejects output with no number. Always false on kOsEsx and kOsEsxi.
bool USBDevice::isSGDriverLoaded() {
    getLinuxOSVer();
    if (IsEsxOrEsxi()) {
        USB_LOG("isSGDriverLoaded():ESX or ESXi Found");
        return false;
    }
    const std::string output = ExecuteCommand("lsmod | grep -w sg >/dev/null;echo $?");
    if (output.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(output.c_str(), &end, 10);
    return end != output.c_str() && value == 0;
}

// On kOsEsxi it returns before setting mountPath_, and GetMountPath answers with kEsxiVolumePath
// instead. Elsewhere each attempt reruns the full discovery, and the result is read from device,
// not from GetDeviceWithLabel's return value. The disk is mounted read-only as vfat, and the loop
// stops early once vk::forward_work_stops() is true.
bool USBDevice::getDevicePath(const std::string& mountPoint) {
    getLinuxOSVer();
    if (osType_ == kOsEsxi) return getDevicePathEsxi();
    mountPath_ = mountPoint;
    for (int attempt = 0; attempt < kMountAttempts && !vk::forward_work_stops(); ++attempt) {
        std::string device;
        GetDeviceWithLabel(device);
        if (!device.empty()) {
            const std::string command =
                "mount -t vfat -oshortname=mixed,ro " + quoted(device) + " " + quoted(mountPoint) + " > /dev/null 2>&1";
            USB_LOG(command);
            if (RunCommand(command) == 0) return true;
            USB_LOG("Mount Failed. Re-trying");
        } else {
            USB_LOG("GetDevice Failed. Re-trying");
        }
        SleepSeconds(kMountRetrySeconds);
    }
    return false;
}

// When lsusb does not list the id, the loop continues at once without sleeping, so those attempts
// only rescan. Success means some name under /vmfs/volumes contains label_.
bool USBDevice::getDevicePathEsxi() {
    const std::string find_volume = "ls /vmfs/volumes/ | grep " + quoted(label_) + " > /dev/null";
    for (int attempt = 0; attempt < kEsxiFindAttempts && !vk::forward_work_stops(); ++attempt) {
        RunCommand("esxcli storage filesystem rescan");
        if (RunCommand(std::string("lsusb | grep -i ") + kBmcUsbId + " > /dev/null") != 0) continue;
        RunCommand("esxcli storage filesystem automount");
        RunCommand("esxcli storage filesystem rescan");
        SleepSeconds(kEsxiSettleSeconds);
        if (RunCommand(find_volume) == 0) return true;
        USB_LOG("getDevicePath: Device Not Found and Trying to Find again");
    }
    return false;
}

std::string USBDevice::GetMountPath() const {
    if (osType_ == kOsEsxi) return kEsxiVolumePath;
    return mountPath_;
}

// Returns false on kOsEsxi or when getDevicePath never set a mount point.
bool USBDevice::UnmountDisk() {
    if (osType_ == kOsEsxi || mountPath_.empty()) return false;
    const std::string command = "umount " + quoted(mountPath_) + " > /dev/null 2>&1";
    USB_LOG(command);
    if (RunCommand(command) == 0) return true;
    USB_LOG("UnMount Failed.");
    return false;
}

// Does work only on kOsEsxi and returns false everywhere else. A round whose grep finds no
// matching volume name means the stale volume is gone, and the result is true. A failed rescan
// still counts as one of the 5 rounds.
bool USBDevice::CleanMountedPartition() {
    // Clean-up of the disk session: its retries keep their pace also when a signal ends the run.
    const vk::PaceKept pace;
    getLinuxOSVer();
    bool gone = false;
    if (osType_ == kOsEsxi) {
        const std::string find_volume = "ls /vmfs/volumes/ | grep " + quoted(label_) + " > /dev/null 2>&1";
        for (int attempt = 0; attempt < kEsxiCleanAttempts && !gone; ++attempt) {
            USB_LOG("Trying to rescan to remove stale SECUPD link");
            if (RunCommand("esxcli storage filesystem rescan") != 0) {
                USB_LOG("Rescan Failed.");
            } else {
                USB_LOG("Trying to find device after rescan");
                if (RunCommand(find_volume) != 0) {
                    USB_LOG("Device Removed, Quitting");
                    gone = true;
                    break;
                }
            }
            SleepSeconds(kEsxiCleanRetrySeconds);
        }
    }
    USB_LOG("Leaving CleanMountedPartition");
    return gone;
}

}  // namespace pmdc
