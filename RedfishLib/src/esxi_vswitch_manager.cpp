/*
 * Drives ESXi host networking for the USB NIC in two ways. One is a file exchange with a host
 * daemon: a request file is written, then a completion file is polled for and parsed for a status.
 * The other is esxcli and esxcfg-vmknic shell commands that build, check, rebuild or tear down a
 * vSwitch with an uplink, a port group, security and failover policies and a static vmknic
 * address. Every command goes through RunCommand, which collects output for the logs and reports
 * success only on exit status 0. SetupUsbnicEnvironment runs creation, policies and address in
 * that order, and removes the switch on the first failure.
 */
#include "esxi_vswitch_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "RedfishLib/redfish_log.h"
#include "redfish_sleep.h"
#include "usbnic_address.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/program_search.h"

const char ESXI_USBNIC_REQUEST_FILE[] = "/scratch/opt/orvane/orvane_qbx/.USBNIC_EnableConfigFile.txt";
const char ESXI_USBNIC_COMPLETION_FILE[] = "/scratch/opt/orvane/orvane_qbx/.USBNIC_EnableConfigFileCompleted.txt";

namespace {
// The completion file is checked every 5 s until 300 s have been waited, so there are at most 60
// sleeps before giving up.
constexpr std::uint32_t kCompletionPollSeconds = 5;
constexpr std::uint32_t kCompletionWaitSeconds = 300;
// Only the first two characters of the daemon's first word are parsed, so "123" reads as 12.
constexpr std::size_t kStatusCharacters = 2;
// Bytes taken from a command's pipe per fread call; the buffer has one spare byte, but no
// terminator is needed because appends use the count.
constexpr std::size_t kCommandChunk = 99;
constexpr std::uint32_t kValidatePauseSeconds = 2;
constexpr std::uint32_t kMappingPauseSeconds = 2;
// WaitForUsbnicIPMapping makes 6 tries with a 2 s pause before each, so it sleeps about 12 s at
// most.
constexpr int kMappingAttempts = 6;
constexpr mode_t kRequestMode = 0644;

// Teardown commands, run by RemoveVSwitch in this order: the vmknic on the port group first, then
// the port group, then the switch. Each command merges stderr into the captured output.
constexpr char kRemovePortGroupInterface[] = "esxcfg-vmknic -d -p \"Havrik Network\" 2>&1";
constexpr char kRemovePortGroup[] =
    "esxcli network vswitch standard portgroup remove --portgroup-name=\"Havrik Network\" "
    "--vswitch-name=vSwitchHavrikvusb 2>&1";
constexpr char kRemoveSwitch[] = "esxcli network vswitch standard remove --vswitch-name=vSwitchHavrikvusb 2>&1";
constexpr char kAddSwitch[] = "esxcli network vswitch standard add --vswitch-name=vSwitchHavrikvusb 2>&1";
constexpr char kAddUplink[] =
    "esxcli network vswitch standard uplink add --uplink-name=vusb0 --vswitch-name=vSwitchHavrikvusb 2>&1";
constexpr char kAddPortGroup[] =
    "esxcli network vswitch standard portgroup add --portgroup-name=\"Havrik Network\" "
    "--vswitch-name=vSwitchHavrikvusb 2>&1";
constexpr char kPortGroupPolicy[] =
    "esxcli network vswitch standard portgroup policy security set -u -p \"Havrik Network\" 2>&1 ";
constexpr char kSwitchPolicy[] =
    "esxcli network vswitch standard policy security set -v vSwitchHavrikvusb -f false -m false 2>&1";
constexpr char kFailoverPolicy[] =
    "esxcli network vswitch standard policy failover set -a=vusb0 -v vSwitchHavrikvusb 2>&1";
constexpr char kListSwitch[] = "esxcli network vswitch standard list --vswitch-name=vSwitchHavrikvusb 2>&1";
// These pipe through egrep, so their exit status is egrep's, which is nonzero when the name is
// absent from the listing.
constexpr char kListUplink[] = "esxcli network vswitch standard list | egrep 'vusb0' 2>&1";
constexpr char kListPortGroup[] = "esxcli network vswitch standard list | egrep 'Havrik Network' 2>&1";

bool ReadDaemonStatus(int& status) {
    // A refusal from the bounded open is logged with its reason and counts as no status.
    const vk::OpenedDocument opened = vk::open_document(ESXI_USBNIC_COMPLETION_FILE);
    if (opened.result != vk::BoundedRead::Ok) {
        RF_LOG("Error opening the completion file: %s",
               vk::document_refusal_text(ESXI_USBNIC_COMPLETION_FILE, opened).c_str());
        return false;
    }
    char buffer[64] = {};
    // A single read of at most 63 bytes; the status must lie within them. An empty file or a read
    // error gives false.
    const ssize_t n = ::read(opened.fd.get(), buffer, sizeof buffer - 1);
    return n > 0 && ParseDaemonStatus(std::string(buffer, static_cast<std::size_t>(n)), status);
}

bool WriteRequest(const std::string& hostAddress, const std::string& bmcAddress) {
    // O_TRUNC replaces any earlier request; the file is created with mode 0644 when absent.
    vk::UniqueFd fd = vk::open_creating(ESXI_USBNIC_REQUEST_FILE, O_WRONLY | O_TRUNC | O_CLOEXEC, kRequestMode);
    if (!fd.valid()) {
        RF_LOG("Error opening the config file");
        return false;
    }
    // Two key=value lines, e.g. "OS_MAPPED_STATIC_IP=<host>\nHavrik_OS_PASSTHROUGH_IP=<bmc>\n",
    // where <host> is the address EsxiHostAddress gave for the BMC address.
    const std::string lines = "OS_MAPPED_STATIC_IP=" + hostAddress + "\nHavrik_OS_PASSTHROUGH_IP=" + bmcAddress + "\n";
    // close_checked makes a failed close count as a failed write, because buffered write errors
    // can surface only at close.
    if (!vk::write_all(fd.get(), lines) || !fd.close_checked()) {
        RF_LOG("Error writing the config file: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// The commands in order; the first failure logs its text with the collected output.
bool RunSteps(const char* const (&commands)[3], const char* const (&failures)[3], const char* success) {
    // All three steps share one output buffer, so a failure's log also holds the output of the
    // steps before it.
    std::string output;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!RunCommand(commands[i], output)) {
            RF_LOG("%s (%s)", failures[i], output.c_str());
            return false;
        }
    }
    RF_LOG("%s", success);
    return true;
}
}  // namespace

bool ParseDaemonStatus(const std::string& text, int& status) {
    // Leading whitespace is skipped; empty or whitespace-only text has no status.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    const std::size_t end = text.find_first_of(" \t\r\n", start);
    // When no whitespace follows, end is npos and end - start is huge, so min still keeps at most
    // two characters. For example, " 7\n" gives 7, "42x" keeps "42" and gives 42, "4x" fails on
    // 'x', and "-1" fails on '-'.
    const std::string word = text.substr(start, std::min(end - start, kStatusCharacters));
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // status is written only on success, so on failure callers keep their own initial value.
    status = value;
    return true;
}

bool RunCommand(const std::string& command, std::string& output) {
    // The command runs through the shell with the search path that with_program_search_path
    // supplies. A failure to start is logged and returns false with output untouched.
    FILE* pipe = ::popen(vk::with_program_search_path(command).c_str(), "r");
    if (pipe == nullptr) {
        RF_LOG("Failed to start %s: %s", command.c_str(), std::strerror(errno));
        return false;
    }
    char buffer[kCommandChunk + 1];
    // Output is appended and never cleared, so callers can collect several commands' output in one
    // string.
    for (std::size_t n; (n = std::fread(buffer, 1, kCommandChunk, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives -1 on error, and a command killed by a signal is not WIFEXITED; only a normal
    // exit with status 0 is success.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool QRNESXiVirtualSwitchManager::RequestHostNetworkMapping() {
    std::string hostAddress;
    // An invalid BMC address stops the request before any file is touched.
    if (!usbnic::EsxiHostAddress(bmcAddress_, hostAddress)) {
        RF_LOG("Invalid BMC address for the daemon: %s", bmcAddress_.c_str());
        return false;
    }
    // An answer left from an earlier request must not be taken for this one's.
    if (::unlink(ESXI_USBNIC_COMPLETION_FILE) != 0 && errno != ENOENT) {
        RF_LOG("Error removing the old completion file: %s", std::strerror(errno));
        return false;
    }
    if (!WriteRequest(hostAddress, bmcAddress_)) return false;
    // The file's existence is the signal. It is checked before each sleep, so an answer already
    // present costs no wait; waited reaches 300 after 60 sleeps of 5 s.
    for (std::uint32_t waited = 0; ::access(ESXI_USBNIC_COMPLETION_FILE, F_OK) != 0; waited += kCompletionPollSeconds) {
        if (waited >= kCompletionWaitSeconds) {
            RF_LOG("No answer from the daemon after %u seconds", static_cast<unsigned>(kCompletionWaitSeconds));
            return false;
        }
        RedfishSleepSeconds(kCompletionPollSeconds);
    }
    // The status stays -1 when it cannot be read, and is logged as such.
    int status = -1;
    const bool read = ReadDaemonStatus(status);
    RF_LOG("Satus of action performed by daemon %d", status);
    // The file is removed even when its status was unreadable, so the next request starts clean; a
    // failed removal is only logged.
    if (::unlink(ESXI_USBNIC_COMPLETION_FILE) != 0) {
        RF_LOG("Error removing the completion file: %s", std::strerror(errno));
    }
    // Success needs both a readable status and a status of 0.
    return read && status == 0;
}

bool QRNESXiVirtualSwitchManager::RemoveVSwitch() {
    std::string output;
    // Each removal runs whatever the previous one returned, so a half-built setup is torn down as
    // far as it exists; the method returns true regardless.
    RunCommand(kRemovePortGroupInterface, output);
    RunCommand(kRemovePortGroup, output);
    RunCommand(kRemoveSwitch, output);
    return true;
}

bool QRNESXiVirtualSwitchManager::CreateVSwitch() {
    // The switch is created before the uplink and port group, because both commands name it.
    static const char* const commands[] = {kAddSwitch, kAddUplink, kAddPortGroup};
    static const char* const failures[] = {"Error to create vSwitch", "Error to add uplink",
                                           "Error to create port group"};
    return RunSteps(commands, failures, "Successfully created vSwitch, uplink added and created port group.");
}

bool QRNESXiVirtualSwitchManager::AddVSwitchPolicies() {
    static const char* const commands[] = {kPortGroupPolicy, kSwitchPolicy, kFailoverPolicy};
    static const char* const failures[] = {"Error to add portgroup policy", "Error to add policy",
                                           "Error to add failover policy"};
    return RunSteps(commands, failures, "Successfully added standard policy to vSwitch.");
}

bool QRNESXiVirtualSwitchManager::AddStaticIPToVSwitch() {
    std::string hostAddress;
    if (!usbnic::EsxiHostAddress(bmcAddress_, hostAddress)) return false;
    std::string output;
    const std::string command = "esxcfg-vmknic -a  -p \"Havrik Network\" -i " + hostAddress + " -n 255.255.255.0 2>&1";
    if (!RunCommand(command, output)) {
        RF_LOG("Error to add IP vSwitch (%s)", output.c_str());
        return false;
    }
    RF_LOG("Successfully added static IP to vSwitch");
    return true;
}

bool QRNESXiVirtualSwitchManager::SetupUsbnicEnvironment() {
    RF_LOG("Setting up the environment for usbnic channel.");
    // The chain short-circuits: policies run only after creation, and the address only after the
    // policies. Any failure rolls back with RemoveVSwitch.
    if (!CreateVSwitch() || !AddVSwitchPolicies() || !AddStaticIPToVSwitch()) {
        RF_LOG("Error while setting up environment.");
        RemoveVSwitch();
        return false;
    }
    RF_LOG("Successfully created environment.");
    return true;
}

bool QRNESXiVirtualSwitchManager::ValidateVSwitch() {
    std::string output;
    // The switch, its uplink and its port group must all be listed. Any missing one triggers a
    // full teardown and rebuild.
    if (RunCommand(kListSwitch, output) && RunCommand(kListUplink, output) && RunCommand(kListPortGroup, output)) {
        RF_LOG("Successfully vSwitch validated.");
        return true;
    }
    RF_LOG("Re-configure vSwitch configuration to create communication env.");
    RemoveVSwitch();
    const bool result = SetupUsbnicEnvironment();
    // The pause follows a rebuild whether or not it succeeded.
    RedfishSleepSeconds(kValidatePauseSeconds);
    return result;
}

bool QRNESXiVirtualSwitchManager::WaitForUsbnicIPMapping() {
    // Success means the grep over lsusb's listing finds a device with the vendor ID from
    // VK_ESXI_USB_VENDOR_ID and the product ID written in the command.
    const std::string command = std::string("lsusb | grep ") + VK_ESXI_USB_VENDOR_ID + ":a102 2>&1";
    std::string output;
    for (int attempt = 0; attempt < kMappingAttempts; ++attempt) {
        // The sleep comes before each try, so the device gets 2 s before the first check.
        RedfishSleepSeconds(kMappingPauseSeconds);
        if (RunCommand(command, output)) {
            RF_LOG("USB-NIC IP Address mapped to host OS");
            return true;
        }
    }
    // The logged output holds every try's grep output, since it is never cleared.
    RF_LOG("Time out for usbnic ip mapping to host os; %s", output.c_str());
    return false;
}
