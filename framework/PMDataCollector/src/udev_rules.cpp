// udev rules that keep the host's rule chain and desktop disk services away from the BMC's
// virtual disk while a secure-update session is open, and the hal daemon on SLES.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "PMDataCollector/usb_device.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/remove_tree.h"
#include "vk_common_utility/text/package_text.h"

namespace pmdc {
namespace {

// Tried in order, /tmp first, then /var/tmp. mkdtemp replaces the XXXXXX suffix in the copied
// buffer.
constexpr const char* kStagingTemplates[] = {"/tmp/orvaneQBX_XXXXXX", "/var/tmp/orvaneQBX_XXXXXX"};
constexpr const char* kHalDaemon = "/etc/init.d/haldaemon";
constexpr const char* kUdevadm = "/sbin/udevadm";
constexpr const char* kUdevcontrol = "/sbin/udevcontrol";
// Each model name becomes one rule line in orvane_rules.
constexpr const char* kSecupdModels[] = {"SECUPD", "QLN001", "QLN002", "QLN021", "QLN022", "QLN101", "QLN102"};
constexpr std::size_t kHalStatusLimit = 1024;

#define USB_LOG(message) LogLine(__FILE__, __LINE__, (message))

// Wraps text in double quotes so a path with spaces stays one shell word.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// One line per model. For "SECUPD" the line reads KERNEL=="sd*", ATTRS{model}=="SECUPD",
// OPTIONS+="last_rule", and last_rule makes udev skip all later rules for that disk.
std::string orvane_rules() {
    std::string text;
    for (const char* model : kSecupdModels) {
        text += std::string("KERNEL==\"sd*\", ATTRS{model}==\"") + model + "\", OPTIONS+=\"last_rule\"\n";
    }
    return text;
}

std::string usb_rules() {
    return "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
           "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
           "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n"
           "\n";
}

// stat follows links, so a link to a folder also counts as a folder.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// udev reads rule files in lexical order, so the 00- file comes before most other rules and the
// 98- file near the end. Write failures are ignored; the later copy step just finds fewer or stale
// files.
void WriteUdevRuleFiles(const std::string& folder) {
    const std::pair<const char*, std::string> files[] = {{"00-secupd-orvane.rules", orvane_rules()},
                                                         {"98-secupdusb.rules", usb_rules()}};
    for (const auto& [name, text] : files) {
        (void)vk::write_regular_file(folder + "/" + name, text, vk::kDocumentFileMode);
    }
}

// Prefers udevadm and falls back to udevcontrol. When neither exists, nothing is run and the
// result is true. Only a command that could not run or did not exit normally (-1) counts as
// failure; a nonzero exit status does not.
bool USBDevice::RestartUdevRules() {
    USB_LOG("secureQuillon::RestartUdevRules()");
    std::string command;
    if (::access(kUdevadm, F_OK) == 0) {
        command = std::string(kUdevadm) + " control --reload-rules > /dev/null 2>&1";
    } else if (::access(kUdevcontrol, F_OK) == 0) {
        command = std::string(kUdevcontrol) + " reload_rules > /dev/null 2>&1";
    }
    USB_LOG(command);
    if (command.empty()) return true;
    if (RunCommand(command) < 0) {
        USB_LOG("failed RestartUdevRules");
        return false;
    }
    USB_LOG("RestartUdevRules restarted ");
    return true;
}

bool USBDevice::IsHalDaemonRunning() {
    USB_LOG("Inside secureQuillon::IsHalDaemonRunning");
    // The hal script must exist and be executable, or the daemon is reported as not running.
    if (::access(kHalDaemon, X_OK) != 0) return false;
    const std::string output = ExecuteCommand(std::string(kHalDaemon) + " status");
    return output.substr(0, kHalStatusLimit).find("running") != std::string::npos;
}

bool USBDevice::InstallUdevRules() {
    // Fills osType_ first, because the hal step at the end depends on it.
    getLinuxOSVer();
    std::string staging;
    for (const char* pattern : kStagingTemplates) {
        std::string buffer = pattern;
        if (::mkdtemp(buffer.data()) != nullptr) {
            staging = buffer;
            break;
        }
        USB_LOG(pattern == kStagingTemplates[0] ? "Error: mkdtemp failed in /tmp directory"
                                                : "Error: mkdtemp failed also in /var/tmp/");
    }
    if (staging.empty()) return false;
    WriteUdevRuleFiles(staging);
    // Each folder is paired with each rule file; a folder that is missing is skipped for every
    // file.
    for (const char* folder : kUdevRuleFolders) {
        for (const char* name : kUdevRuleFiles) {
            const std::string destination = folder;
            if (!is_folder(destination)) {
                USB_LOG(destination + " Path does not exists to copy udev file");
                continue;
            }
            const std::string copy =
                "cp -fH " + quoted(staging + "/" + name) + " " + quoted(destination) + " > /dev/null 2>&1";
            USB_LOG(copy);
            // As with RestartUdevRules, only a cp that did not run or did not exit normally is
            // reported here.
            if (RunCommand(copy) < 0) {
                USB_LOG("CopyFile fdi file failed");
                continue;
            }
            const std::string chmod = "chmod 755 " + quoted(destination + name) + " > /dev/null 2>&1";
            USB_LOG(chmod);
            if (RunCommand(chmod) < 0) USB_LOG("Change file permission to 755");
            ::sync();
        }
    }
    // On kOsSles with hal running, this result is replaced by the outcome of stopping hal.
    bool result = RestartUdevRules();
    if (osType_ == kOsSles && IsHalDaemonRunning()) {
        USB_LOG("haldaemon is running");
        // Set before the stop is attempted, so UninstallUdevRules tries to restart hal even when
        // stopping failed.
        halStopped_ = true;
        if (RunCommand(std::string(kHalDaemon) + " stop > /dev/null 2>&1") < 0) {
            USB_LOG("failed to stop the haldaemon");
            result = false;
        } else {
            USB_LOG("stopped haldaemon");
            result = true;
        }
    }
    USB_LOG(result ? "Udev rule successfully Installed" : "Udev rule not successfully Installed");
    // The staging folder is ours alone (mkdtemp), so it is removed without a shell.
    if (const vk::TreeRemoval removal = vk::remove_folder_tree(staging); !removal.removed()) {
        USB_LOG(vk::PackageText(vk::removal_failure_text(removal)).escaped());
    }
    return result;
}

// Undoes InstallUdevRules. unlink errors are ignored, so absent files are fine. Hal is restarted
// only if this object stopped it, and the mark is then cleared. Always returns true.
bool USBDevice::UninstallUdevRules() {
    getLinuxOSVer();
    for (const char* folder : kUdevRuleFolders) {
        for (const char* name : kUdevRuleFiles) ::unlink((std::string(folder) + name).c_str());
    }
    RestartUdevRules();
    if (osType_ == kOsSles && halStopped_) {
        if (RunCommand(std::string(kHalDaemon) + " start > /dev/null 2>&1") < 0) {
            USB_LOG("failed to start the haldaemon");
        } else {
            USB_LOG("started haldaemon");
        }
        halStopped_ = false;
    }
    USB_LOG("Udev  successfully Uninstalled");
    return true;
}

}  // namespace pmdc
