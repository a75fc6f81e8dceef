// One PM data collection and the update-permission entry of the front end.
#include "PMDataCollector/pm_data_collector.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "PMDataCollector/usb_device.h"
#include "pm_commands.h"
#include "qbx_ctrl.h"
#include "shell.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"
#include "vk_common_utility/text/package_text.h"

namespace pmdc {
namespace {

// Up to 60 copy attempts 2 s apart, which gives the BMC about two minutes to present the disk's
// files.
constexpr int kCopyAttempts = 60;
constexpr std::uint64_t kCopyRetryPauseMs = 2000;
constexpr int kCollectorUnavailable = 255;
// Code 7 selects kFolders[6]; get_pm_allow_flags hands the copy of that folder to ReadQBXCtrlFile.
constexpr int kPermissionFolderCode = 7;
constexpr const char* kMountTemplate = "/tmp/orvaneSECUPD_XXXXXX";
constexpr const char* kDestinationTemplate = "/tmp/orvanePM_XXXXXX";

// Indexed by folder code minus one, so valid codes run from 1 to 8. CollectPMData checks this
// range before CopyPMFilesFromDisk indexes the table.
constexpr const char* kFolders[] = {"havrik", "bios", "hqz", "diags", "vesk", "wzd", "qbx", "common"};

char* copy_text(const std::string& text) { return ::strdup(text.c_str()); }

// The old text is freed first, so a field set twice does not leak. Fields start out null from
// calloc.
void set_text(char*& field, const std::string& text) {
    std::free(field);
    field = copy_text(text);
}

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700. The result
// is empty when that fails.
std::string make_private_folder(const char* pattern) {
    std::string buffer = pattern;
    if (::mkdtemp(buffer.data()) == nullptr) return {};
    return buffer;
}

// A folder of the collector's own removed with all in it, no link followed; what stays is said.
void remove_folder(const std::string& folder) {
    if (folder.empty()) return;
    const vk::TreeRemoval removal = vk::remove_folder_tree(folder);
    // Only an ENOENT on the folder itself counts as already removed. An ENOENT on an entry inside
    // the folder is still reported.
    if (removal.removed() || (removal.error == ENOENT && removal.failed_entry == folder)) return;
    std::fprintf(stderr, "%s\n", vk::PackageText(vk::removal_failure_text(removal)).escaped().c_str());
}

// Undoes the udev rules (and restarts a stopped hal daemon) whichever way the disk session ends.
class RulesSession {
public:
    RulesSession() { device_.Start(); }
    // The rules are removed only if Install ran, and this also happens on RunDiskSession's early
    // returns.
    ~RulesSession() {
        if (installed_) device_.UninstallUdevRules();
    }
    RulesSession(const RulesSession&) = delete;
    RulesSession& operator=(const RulesSession&) = delete;
    USBDevice& device() { return device_; }
    void Install() {
        device_.InstallUdevRules();
        installed_ = true;
    }

private:
    USBDevice device_;
    bool installed_ = false;
};

enum class CopyResult { NotMounted, CopyFailed, Copied };

// Finds and mounts the disk on a private mount point, copies the folder of the current
// folder code into `destination` and unmounts the disk again.
CopyResult CopyPMFilesFromDisk(const std::string& destination) {
    // The device starts with sgDriverMissing 0, and the value is corrected from isSGDriverLoaded
    // before the search. getDevicePath searches for the SECUPD label.
    USBDevice device(0);
    device.Start();
    device.SetSGDriverMissing(device.isSGDriverLoaded() ? 0 : 1);
    device.SetLabel(kSecupdLabel);
    std::string mount_point;
    // On ESXi the disk mounts itself, so mount_point stays empty and no folder is made for it.
    if (device.OsType() != kOsEsxi) {
        mount_point = make_private_folder(kMountTemplate);
        if (mount_point.empty()) {
            std::fputs("Unable to mount SECUPD\n", stderr);
            return CopyResult::NotMounted;
        }
    }
    if (!device.getDevicePath(mount_point)) {
        std::fputs("Unable to mount SECUPD\n", stderr);
        if (!mount_point.empty()) ::rmdir(mount_point.c_str());
        return CopyResult::NotMounted;
    }
    // CollectPMData must already have range-checked the folder code and set the current record.
    const char* folder = kFolders[CurrentCommandData()->folderCode - 1];
    const std::string source = device.GetMountPath() + "/" + folder;
    // Only the exit status of the shell decides success; cp's messages go to /dev/null.
    const std::string command = "cp -r \"" + source + "\" \"" + destination + "\" 2>/dev/null";
    std::fprintf(stderr, "DEBUG: copy command %s \n", command.c_str());
    bool copied = false;
    // A signal that ends the run stops the retries; the disk is unmounted all the same.
    for (int attempt = 0; attempt < kCopyAttempts && !copied && !vk::forward_work_stops(); ++attempt) {
        // Each run starts from an empty destination, so a file is only read from a whole copy.
        remove_folder(destination + "/" + folder);
        const int status = RunShell(command);
        if (status == 0) {
            copied = true;
            break;
        }
        std::fprintf(stderr, "Waiting for PM mount %d\n", status);
        vk::sleep_ms(kCopyRetryPauseMs);
    }
    // The mount point is removed only after a successful unmount, so the folder is kept while the
    // disk may still be mounted on it.
    if (device.UnmountDisk() && !mount_point.empty()) ::rmdir(mount_point.c_str());
    return copied ? CopyResult::Copied : CopyResult::CopyFailed;
}

// The disk part of a collection: udev rules, secure-update session, copy. The destination
// folder when the copy succeeded, else "".
std::string RunDiskSession(std::string& error) {
    // Order: the rules are installed before GET_PM_DATA presents the disk, and the session end is
    // sent whether or not the copy worked. Partition cleanup follows, and ~RulesSession removes
    // the rules last. A nonzero session-end result turns a good copy into a failure, so the copied
    // files are removed.
    RulesSession rules;
    if (!rules.device().IsUsable()) {
        std::fputs("USB arbitrator service is running. Please stop it.\n", stderr);
        g_outcome = "the ESXi USB arbitrator service is running";
        return {};
    }
    if (vk::forward_work_stops()) {
        g_outcome = "the run is ending by a signal";
        return {};
    }
    rules.Install();
    // A refusal returns before the destination is made or the session end is sent from here.
    if (ProcessCommand(kGetPmData, CurrentCommandData()) != 0) {
        error = "IPMI Command failed";
        g_outcome = "the BMC refused to open the secure-update session (GET_PM_DATA)";
        return {};
    }
    std::string destination = make_private_folder(kDestinationTemplate);
    CopyResult copy = CopyResult::NotMounted;
    if (!destination.empty()) copy = CopyPMFilesFromDisk(destination);
    if (copy != CopyResult::Copied) std::fputs("Error during copy PM files\n", stderr);
    if (ProcessCommand(kEndSecureUpdate, CurrentCommandData()) != 0) {
        error = "IPMI Command failed";
        if (copy == CopyResult::Copied) copy = CopyResult::CopyFailed;
    }
    // This device's label was never set, so SECUPD is set before the cleanup runs.
    rules.device().SetLabel(kSecupdLabel);
    rules.device().CleanMountedPartition();
    if (copy == CopyResult::Copied) return destination;
    g_outcome = copy == CopyResult::NotMounted ? "the SECUPD disk was not found or could not be mounted"
                                               : "the files of the SECUPD disk could not be copied";
    // An empty destination, which is what a failed mkdtemp leaves, is ignored by remove_folder.
    remove_folder(destination);
    return {};
}

}  // namespace
}  // namespace pmdc

using namespace pmdc;

// Always returns 0. *out is null when calloc fails, and callers check for that. brandType starts
// at 1; every other field starts at zero.
extern "C" int CreatePMData(PMData** out) {
    if (out == nullptr) return 0;
    auto* data = static_cast<PMData*>(std::calloc(1, sizeof(PMData)));
    if (data != nullptr) data->brandType = 1;
    *out = data;
    return 0;
}

// Only the strings are freed and set to null. The caller frees the record itself with free.
extern "C" int FreePMData(PMData* data) {
    if (data == nullptr) return 0;
    for (char** field :
         {&data->brandName, &data->defaultBrandName, &data->copyPath, &data->errorText, &data->manufacturerName}) {
        std::free(*field);
        *field = nullptr;
    }
    return 0;
}

// `buffer` must hold n + 1 bytes. Bytes 0 through n are zeroed, so the result is terminated even
// when source has n or more characters. A null source leaves the buffer empty.
extern "C" char* CopyTextN(char* buffer, const char* source, std::uint32_t n) {
    if (buffer == nullptr) return buffer;
    std::memset(buffer, 0, std::size_t{n} + 1);
    if (source != nullptr) std::strncpy(buffer, source, n);
    return buffer;
}

// Returns the position of the first blank, which is now the terminator, or null when there was no
// blank.
extern "C" char* CutAtFirstBlank(char* text) {
    if (text == nullptr) return nullptr;
    char* blank = std::strchr(text, ' ');
    if (blank != nullptr) *blank = '\0';
    return blank;
}

// The record is handed out through `out` before any check, so callers get it even when the
// collection fails. IPMI is released on every path after it started. The result is 1 only for a
// bad folder code, a failed IPMI start, or a status failure that came with error text. Brand-name
// and disk failures show up in status and errorText, but the function still returns 0.
extern "C" int CollectPMData(int folderCode, PMData** out) {
    PMData* data = nullptr;
    CreatePMData(&data);
    if (out != nullptr) *out = data;
    if (data == nullptr) return 1;
    g_outcome.clear();
    if (folderCode < 1 || folderCode > static_cast<int>(std::size(kFolders))) {
        data->status = -1;
        g_outcome = "the folder code is not valid";
        return 1;
    }
    SetCurrentCommandData(folderCode);
    if (!InitPMIPMILibrary()) {
        data->status = -1;
        data->brandType = 1;
        set_text(data->errorText, "RVK IPMI Library Initialization failed");
        g_outcome = "the IPMI library could not be started";
        return 1;
    }
    int result = 0;
    std::string error;
    const int pm_status = GetPMStatusCode(error);
    data->lockdown = GetPMLockdownState() ? 1 : 0;
    bool disk_work = true;
    std::string name;
    std::string query_error;
    // Status 0 means no PM data and no disk work. Status 1 reads the default brand name only.
    // Statuses 2-4 read both names, and on success brandType takes the status. Any other value,
    // including -1, ends the collection. A failed name query sets status -1, but the disk session
    // still runs.
    switch (pm_status) {
        case 0:
            data->status = 1;
            data->brandType = 0;
            disk_work = false;
            g_outcome = "the BMC reported no PM data";
            break;
        case 1:
            data->status = 0;
            data->brandType = 1;
            if (GetPMDefaultBrandName(name, query_error)) {
                set_text(data->defaultBrandName, name);
            } else {
                data->status = -1;
                set_text(data->errorText, query_error);
                std::fputs("unable to get default brand name\n", stderr);
            }
            break;
        case 2:
        case 3:
        case 4:
            if (!GetPMBrandName(name, query_error)) {
                data->status = -1;
                data->brandType = pm_status == 4 ? 4 : 1;
                set_text(data->errorText, query_error);
                std::fputs("unable to get brand name\n", stderr);
                break;
            }
            set_text(data->brandName, name);
            if (GetPMDefaultBrandName(name, query_error)) {
                set_text(data->defaultBrandName, name);
                data->status = 0;
                data->brandType = pm_status;
            } else {
                data->status = -1;
                data->brandType = pm_status == 4 ? 4 : 1;
                set_text(data->errorText, query_error);
                std::fputs("unable to retrieve default brand name\n", stderr);
            }
            break;
        default:
            data->status = -1;
            data->brandType = 0;
            if (!error.empty()) {
                set_text(data->errorText, error);
                result = 1;
            }
            std::fputs("IPMI command error. Setting PM mode to DEFAULT\n", stderr);
            disk_work = false;
            g_outcome = "the BMC's PM status could not be read";
            break;
    }
    if (!disk_work) {
        std::fputs("unable to retrieve pm data\n", stderr);
        ReleasePMIPMILibrary();
        return result;
    }
    std::string disk_error;
    const std::string copied = RunDiskSession(disk_error);
    if (!copied.empty()) {
        set_text(data->copyPath, copied);
    } else {
        // A status-3 collection whose files could not be fetched is reported with brandType 2.
        if (pm_status == 3) {
            data->brandType = 2;
            std::fputs(
                "Making StringRebrand Eventhough it is completed rebrand because we could not able to get PM "
                "images from Havrik\n",
                stderr);
        }
        if (!disk_error.empty()) set_text(data->errorText, disk_error);
        if (data->errorText != nullptr && *data->errorText != '\0') std::fprintf(stderr, "Error %s\n", data->errorText);
        std::fputs("unable to retrieve pm data\n", stderr);
    }
    // manufacturerName becomes an empty string for every status except 1, where it stays null.
    if (pm_status != 1) {
        set_text(data->manufacturerName, "");
        std::fprintf(stderr, "Getting manufacturername %s %llu \n", data->manufacturerName, 0ULL);
    }
    ReleasePMIPMILibrary();
    return result;
}

namespace {

// Points standard error at /dev/null for the collection and back afterwards.
class QuietStandardError {
public:
    // A copy of fd 2 is saved at fd 3 or above, and fd 2 is pointed at /dev/null. stderr is
    // flushed before each switch so that buffered text goes to the stream it was written for. If
    // the open, the copy or dup2 fails, ok() stays false and fd 2 is left as it was.
    QuietStandardError() {
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null_fd < 0) {
            if (null_fd >= 0) ::close(null_fd);
            return;
        }
        std::fflush(stderr);
        ok_ = ::dup2(null_fd, STDERR_FILENO) >= 0;
        ::close(null_fd);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        if (ok_) ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

}  // namespace

// Collects folder code 7 with standard error silenced, reads QBXCtrl.xml from the copy, then
// removes the copy. Without a copy, ReadQBXCtrlFile is skipped and the flag bits are returned as
// they stand.
extern "C" int get_pm_allow_flags(void) {
    QuietStandardError quiet;
    if (!quiet.ok()) {
        g_outcome = "standard error could not be set aside";
        return kCollectorUnavailable;
    }
    PMData* data = nullptr;
    CollectPMData(kPermissionFolderCode, &data);
    if (data != nullptr && data->copyPath != nullptr) {
        ReadQBXCtrlFile(data->copyPath);
        remove_folder(data->copyPath);
    }
    // FreePMData frees only the strings, so the record from calloc needs its own free. Both calls
    // accept null.
    FreePMData(data);
    std::free(data);
    return PMAllowFlagBits();
}
