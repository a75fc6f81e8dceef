// Finds the disk with a given FAT volume label among the SCSI disks: sg devices the kernel
// emulates (USB storage), matched to their sd block devices, each probed for its label.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PMDataCollector/fat_label.h"
#include "PMDataCollector/usb_device.h"
#include "vk_common_utility/files/folder_walk.h"

namespace pmdc {
namespace {

// Request numbers of the Linux sg and SCSI block drivers.
constexpr unsigned long kSgEmulatedHost = 0x2203;
constexpr unsigned long kSgGetScsiId = 0x2276;
constexpr unsigned long kScsiIoctlGetIdlun = 0x5382;
constexpr unsigned long kScsiIoctlGetBusNumber = 0x5386;

// Without the sysfs class folder, /dev/sg0 through /dev/sg4095 are each probed by trying to open
// them.
constexpr unsigned kSgNamesWithoutSysfs = 4096;
// Matches MakeDeviceName's three-letter ceiling: 26 + 676 + 17576 = 18278 names.
constexpr unsigned kSdNames = 18278;  // sda .. zzz
constexpr const char* kSgClassFolder = "/sys/class/scsi_generic";

// Passes the call site's file and line to LogLine, so each log line shows where it came from.
#define USB_LOG(message) LogLine(__FILE__, __LINE__, (message))

// Filled by kScsiIoctlGetIdlun. AttachSDToSG decodes dev_id as packed bytes holding scsi_id, lun
// and channel.
struct ScsiIdLun {
    std::int32_t dev_id = 0;
    std::int32_t host_unique_id = 0;
};

// Owns one descriptor, opened read-only with O_NONBLOCK so the open does not wait on the device.
// It closes the descriptor when destroyed and cannot be copied, so each descriptor is closed
// exactly once.
class Device {
public:
    explicit Device(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Device() {
        if (fd_ >= 0) ::close(fd_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // A failed open is treated by every caller as "no such device": that name is skipped.
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Kernel device names only; anything else never reaches a command line.
bool plain_device_name(const std::string& name) {
    // An empty name is rejected, so "/dev/" alone is never stored.
    if (name.empty()) return false;
    for (const char c : name) {
        // The slash is excluded, so "/dev/" + name always stays directly inside /dev. Spaces and
        // shell quote characters are excluded as well.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '-' || c == '.' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

// With numeric set it appends the decimal number: ("/dev/sg", 3) gives "/dev/sg3". Otherwise it
// uses base-26 letter names: 0 gives a, 25 gives z, 26 gives aa, 701 gives zz, 702 gives aaa and
// 18277 gives zzz. Any larger number gives the fixed suffix "xxxx". A null prefix falls back to
// "/dev/sg".
std::string MakeDeviceName(const char* prefix, unsigned number, bool numeric) {
    std::string name = prefix != nullptr ? prefix : "/dev/sg";
    if (numeric) return name + std::to_string(number);
    if (number < 26) return name + static_cast<char>('a' + number);
    if (number < 702) {
        // Two-letter range: number 27 gives n = 1, which becomes 'a' then 'b', so "ab".
        const unsigned n = number - 26;
        return name + static_cast<char>('a' + n / 26) + static_cast<char>('a' + n % 26);
    }
    if (number < 18278) {
        // Three-letter range: number 730 gives n = 28, which becomes 28/676 = 0 ('a'), (28/26)%26
        // = 1 ('b') and 28%26 = 2 ('c'), so "abc".
        const unsigned n = number - 702;
        return name + static_cast<char>('a' + n / 676) + static_cast<char>('a' + (n / 26) % 26) +
               static_cast<char>('a' + n % 26);
    }
    return name + "xxxx";
}

bool USBDevice::GetAllSGDevices() {
    USB_LOG("USBDevice::GetAllSGDevices Start");
    // Prefers listing the sysfs class folder. Names found there or by probing are appended to
    // whatever sgDevices_ already holds.
    const vk::UniqueFd sysfs(vk::open_folder_path(kSgClassFolder));
    if (sysfs.valid()) {
        USB_LOG("USBDevice::GetAllSGDevices sysfs_sg_dir exists");
        std::vector<std::string> names;
        if (vk::list_folder(sysfs.get(), names) != 0) return false;
        for (const std::string& name : names) {
            if (plain_device_name(name)) sgDevices_.push_back("/dev/" + name);
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;
    } else {
        for (unsigned k = 0; k < kSgNamesWithoutSysfs; ++k) {
            const std::string path = MakeDeviceName("/dev/sg", k, true);
            if (Device(path).ok()) sgDevices_.push_back(path);
        }
    }
    USB_LOG("USBDevice::GetAllSGDevices Start");
    return true;
}

// Keeps only sg nodes whose emulated-host flag is nonzero and that answer the identity request.
// Each is stored in deviceMap_, keyed by its sg path, with an empty sdPath. Returns true when at
// least one was stored.
bool USBDevice::GetEmulatedSGDevices() {
    bool stored = false;
    for (const std::string& path : sgDevices_) {
        Device device(path);
        if (!device.ok()) continue;
        int emulated = 0;
        if (::ioctl(device.fd(), kSgEmulatedHost, &emulated) != 0 || emulated == 0) continue;
        ScsiIdentity identity;
        if (::ioctl(device.fd(), kSgGetScsiId, &identity) != 0) continue;
        deviceMap_[path] = USBDeviceEntry{identity, {}};
        stored = true;
    }
    return stored;
}

// Probes every sda..zzz name, keeping those that answer both requests. With sgDriverMissing_
// nonzero, each disk gets its own entry keyed by its sd path. Otherwise the disk is matched to an
// existing sg entry. Returns true when any disk answered, even if none matched.
bool USBDevice::GetSDDevices() {
    bool answered = false;
    for (unsigned k = 0; k < kSdNames; ++k) {
        const std::string path = MakeDeviceName("/dev/sd", k, false);
        Device device(path);
        if (!device.ok()) continue;
        ScsiIdLun idlun;
        std::int32_t bus = 0;
        if (::ioctl(device.fd(), kScsiIoctlGetIdlun, &idlun) != 0) continue;
        if (::ioctl(device.fd(), kScsiIoctlGetBusNumber, &bus) != 0) continue;
        answered = true;
        if (sgDriverMissing_ != 0) {
            deviceMap_[path] = USBDeviceEntry{ScsiIdentity{}, path};
        } else {
            AttachSDToSG(path, idlun.dev_id, bus);
        }
    }
    return answered;
}

// Decodes the address word and sets sdPath on every sg entry with the same host number and
// address. For example, 0x00020105 gives scsi_id 5, lun 1 and channel 2. The return value is not
// used by GetSDDevices.
bool USBDevice::AttachSDToSG(const std::string& sdPath, std::int32_t addressWord, std::int32_t busNumber) {
    const auto word = static_cast<std::uint32_t>(addressWord);
    bool matched = false;
    for (auto& [key, entry] : deviceMap_) {
        const ScsiIdentity& id = entry.scsiIdentity;
        if (id.host_no == busNumber && static_cast<std::uint32_t>(id.scsi_id) == (word & 0xFF) &&
            static_cast<std::uint32_t>(id.lun) == ((word >> 8) & 0xFF) &&
            static_cast<std::uint32_t>(id.channel) == ((word >> 16) & 0xFF)) {
            entry.sdPath = sdPath;
            matched = true;
        }
    }
    return matched;
}

// Needs the order sg listing, then emulated filter, then sd matching, because matching fills
// entries the earlier steps created. Returns true even when no label matched; devicePath is then
// left unchanged, and callers test it for emptiness.
bool USBDevice::GetDeviceWithLabel(std::string& devicePath) {
    USB_LOG("USBDevice::GetDeviceWithLabel Start");
    if (sgDriverMissing_ == 0) {
        if (!GetAllSGDevices()) {
            USB_LOG("USBDevice::GetAllSGDevices failed");
            return false;
        }
        if (!GetEmulatedSGDevices()) {
            USB_LOG("USBDevice::GetEmulatedSGDevices failed");
            return false;
        }
    }
    if (!GetSDDevices()) {
        USB_LOG("USBDevice::GetSDDevices failed");
        return false;
    }
    for (const auto& [key, entry] : deviceMap_) {
        // An sg disk that no block device matched has nothing to probe.
        if (entry.sdPath.empty()) continue;
        std::string path = entry.sdPath;
        USB_LOG(path);
        // Tries the whole disk first, then its first partition by appending "1": "/dev/sdb"
        // becomes "/dev/sdb1".
        std::string label = ReadVolumeLabel(path);
        if (label.empty()) {
            path += "1";
            label = ReadVolumeLabel(path);
        }
        USB_LOG(label);
        // A prefix test: a read label "ABCDEF12" matches label_ "ABCDEF". The first match in
        // deviceMap_'s iteration order wins.
        if (!label.empty() && label.compare(0, label_.size(), label_) == 0) {
            devicePath = path;
            USB_LOG("USBDevice::GetDeviceWithLabel -> found a device");
            USB_LOG(path);
            break;
        }
    }
    USB_LOG("USBDevice::GetDeviceWithLabel :End");
    return true;
}

}  // namespace pmdc
