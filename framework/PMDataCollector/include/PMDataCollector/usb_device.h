// The BMC's secure-update virtual disk: operating-system detection, the ESX/ESXi USB
// arbitrator check, udev rules that keep desktop disk services away from the disk, discovery
// of the disk among the SCSI disks by its FAT volume label, and its read-only mount.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pmdc {

// Operating-system types.
enum : std::int32_t {
    kOsUnknown = -1,
    kOsRedHat = 0,
    kOsSles = 1,
    kOsXenServer = 4,
    kOsEmbedded = 5,
    kOsEsx = 6,
    kOsNewEmbedded = 9,
    kOsCentOs = 12,
    kOsEsxi = 14,
};

// The sg driver's 32-byte identity of a SCSI device.
struct ScsiIdentity {
    std::int32_t host_no = 0;
    std::int32_t channel = 0;
    std::int32_t scsi_id = 0;
    std::int32_t lun = 0;
    std::int32_t scsi_type = 0;
    std::int16_t h_cmd_per_lun = 0;
    std::int16_t d_queue_depth = 0;
    std::int32_t unused[2] = {0, 0};
};
static_assert(sizeof(ScsiIdentity) == 32);

struct USBDeviceEntry {
    ScsiIdentity scsiIdentity;
    std::string sdPath;
};

inline constexpr const char* kSecupdLabel = "SECUPD";
inline constexpr const char* kEsxiVolumePath = "/vmfs/volumes/SECUPD/";

class USBDevice {
public:
    USBDevice();
    explicit USBDevice(int sgDriverMissing);
    virtual ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // Runs the detection and the arbitrator check. Separate from construction so the
    // seams below are in place; the collector's objects call it at once.
    void Start();

    void SetSGDriverMissing(int flag) { sgDriverMissing_ = flag; }
    void SetLabel(const std::string& label) { label_ = label; }
    bool IsUsable() const { return usable_; }
    std::int32_t OsType() const { return osType_; }

    bool getLinuxOSVer();
    bool isSGDriverLoaded();
    bool IsUSBArbitratorStopped();
    // Finds the disk and, on Linux, mounts it read-only on `mountPoint` (a folder the
    // caller made). ESXi mounts it itself.
    bool getDevicePath(const std::string& mountPoint);
    bool GetDeviceWithLabel(std::string& devicePath);
    bool GetAllSGDevices();
    bool GetEmulatedSGDevices();
    bool GetSDDevices();
    bool AttachSDToSG(const std::string& sdPath, std::int32_t addressWord, std::int32_t busNumber);
    std::string GetMountPath() const;
    bool UnmountDisk();
    bool CleanMountedPartition();
    bool InstallUdevRules();
    bool UninstallUdevRules();

    const std::map<std::string, USBDeviceEntry>& DeviceMap() const { return deviceMap_; }
    const std::vector<std::string>& SgDevices() const { return sgDevices_; }

protected:
    // Seams for the ESX/ESXi branches and the commands.
    virtual std::string KernelSystemName();
    virtual int RunCommand(const std::string& command);
    virtual std::string ExecuteCommand(const std::string& command);
    virtual void SleepSeconds(unsigned seconds);

private:
    bool IsEsxOrEsxi() const { return osType_ == kOsEsx || osType_ == kOsEsxi; }
    bool getDevicePathEsxi();
    bool RestartUdevRules();
    bool IsHalDaemonRunning();

    std::map<std::string, USBDeviceEntry> deviceMap_;
    std::vector<std::string> sgDevices_;
    int sgDriverMissing_ = 0;
    std::string label_;
    std::string mountPath_;
    std::int32_t osType_ = kOsUnknown;
    bool usable_ = true;
    bool halStopped_ = false;
};

// Free helpers.
std::string MakeDeviceName(const char* prefix, unsigned number, bool numeric);
// Writes 00-secupd-orvane.rules and 98-secupdusb.rules into `folder`.
void WriteUdevRuleFiles(const std::string& folder);
// Diagnostics of the disk code go to standard error as "file:line message".
void LogLine(const char* file, int line, const std::string& message);

inline constexpr const char* kUdevRuleFolders[] = {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"};
inline constexpr const char* kUdevRuleFiles[] = {"98-secupdusb.rules", "00-secupd-orvane.rules"};

}  // namespace pmdc
