/*
 * Runs one update operation against a BMC whose answers come from fixed settings, so an outside
 * test can check printed key=value lines. ScriptedBmc logs each call into a list it shares with
 * the ScriptedUsbnic objects it hands out; those point the link at loopback port 8443.
 * RunUpdateOperation builds these from its argument map and installs the BMC access globally for
 * the run, clearing it before returning. It builds the update object through the factory or
 * directly, then prints the return code, any job message and the call log.
 */
#include "update_driver.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_software_inventory.h"
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/usbnic_interface.h"
#include "flat_text.h"
#include "update_bmc_access.h"

namespace {
// Size of the fixed buffer the job message is copied into for the msg255 line.
constexpr int kFrontEndBuffer = 256;

// A key present with an empty value gives the empty value, not the fallback.
std::string Arg(const std::map<std::string, std::string>& args, const std::string& key, const std::string& fallback) {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

class ScriptedUsbnic : public IQRNUsbnicInterface {
public:
    // The call list is held by reference, so it must outlive this object.
    explicit ScriptedUsbnic(std::vector<std::string>& calls) : calls_(calls) {}
    std::uint32_t EnableUsbnicInterface(std::string* address, std::uint32_t* port, std::string* name) override {
        calls_.push_back("usbnic-on");
        *address = "127.0.0.1";
        *port = 8443;
        *name = "lo";
        return 0;
    }
    std::uint32_t DisableUsbnicInterface() override {
        calls_.push_back("usbnic-off");
        return 0;
    }
    std::uint32_t GetUsbnicStatus(std::uint8_t* enabled) override {
        *enabled = 1;
        return 0;
    }
    // The force variants reuse the plain ones, so the call log cannot tell them apart.
    std::uint32_t ForceEnableUsbnicInterface(std::string* a, std::uint32_t* p, std::string* n) override {
        return EnableUsbnicInterface(a, p, n);
    }
    std::uint32_t ForceDisableUsbnicInterface() override { return DisableUsbnicInterface(); }

private:
    std::vector<std::string>& calls_;
};

class ScriptedBmc : public IUpdateBmcAccess {
public:
    ScriptedBmc(int type, int generation, bool typeFails, std::vector<bool> responsive, std::string refreshInterface)
        : type_(type),
          generation_(generation),
          typeFails_(typeFails),
          responsive_(std::move(responsive)),
          refreshInterface_(std::move(refreshInterface)) {}
    bool InitializeHelper() override { return true; }
    bool HelperAvailable() override { return true; }
    // With typeFails set, the call is still logged, and 1 is returned without writing the type.
    std::uint32_t GetConnectedBMCType(std::int32_t* type) override {
        calls.push_back("type");
        if (typeFails_) return 1;
        *type = type_;
        return 0;
    }
    std::int32_t GetSystemGeneration() override {
        calls.push_back("generation");
        return generation_;
    }
    // Answers are taken in order and the last repeats once the list runs out, so "0,1" gives down,
    // up, up and so on. An empty list always answers up.
    bool IsIPMIResponsive() override {
        const bool answer = responsive_.empty() ? true : responsive_[std::min(next_, responsive_.size() - 1)];
        ++next_;
        calls.push_back(answer ? "ipmi-up" : "ipmi-down");
        return answer;
    }
    std::uint32_t GetLockDownStatus(std::uint8_t* locked) override {
        *locked = 0;
        return 0;
    }
    // A refreshed link may come back on another interface ("" keeps the name).
    bool RefreshUsbnicChannel(const RedfishConnectionInfo&, std::string&, std::int64_t&,
                              std::string& interfaceName) override {
        calls.push_back("refresh");
        if (!refreshInterface_.empty()) interfaceName = refreshInterface_;
        return true;
    }
    // Each call makes a new object that the caller owns, logging into this BMC's calls.
    IQRNUsbnicInterface* NewUsbnicObject() override { return new ScriptedUsbnic(calls); }

    std::vector<std::string> calls;

private:
    int type_;
    int generation_;
    bool typeFails_;
    std::vector<bool> responsive_;
    std::string refreshInterface_;
    std::size_t next_ = 0;
};

// Only "1" counts as true, so "1,,0" gives true, false, false, and empty text gives an empty list.
std::vector<bool> Answers(const std::string& list) {
    std::vector<bool> out;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item == "1");
    return out;
}

void PrintCalls(const std::vector<std::string>& calls) {
    std::string joined;
    for (const auto& c : calls) joined += (joined.empty() ? "" : ",") + c;
    std::printf("calls=%s\n", joined.c_str());
}
}  // namespace

int RunUpdateOperation(const std::string& op, const std::map<std::string, std::string>& args,
                       RedfishConnectionInfo& connection) {
    ScriptedBmc bmc(std::stoi(Arg(args, "bmctype", "1")), std::stoi(Arg(args, "gen", "5")),
                    Arg(args, "typefail", "0") == "1", Answers(Arg(args, "responsive", "1")),
                    Arg(args, "refreshiface", ""));
    // bmc lives on this stack frame, so every return path below resets the access to null.
    SetUpdateBmcAccess(&bmc);
    // Only the job maximum, poll interval and start rule come from the arguments. The wait
    // settings reach the connection only when "wait" is "front", its default.
    JobWaitStatusInfo wait{1, 600, 30, 1800, 10, 1, 1};
    wait.jobMaxSeconds = std::stoi(Arg(args, "jobmax", "1800"));
    wait.jobIntervalSeconds = std::stoi(Arg(args, "jobint", "10"));
    wait.startIsEnough = std::stoi(Arg(args, "start", "1"));
    if (Arg(args, "wait", "front") == "front") connection.jobWaitStatusInfo = &wait;

    std::unique_ptr<IQRNRedfishSoftwareUpdate> update;
    std::uint32_t rc = 0;
    // The unique_ptr takes over the factory's raw pointer. If no object comes back, the factory's
    // code stays the result.
    if (Arg(args, "factory", "0") == "1") {
        IQRNRedfishSoftwareUpdate* made = nullptr;
        rc = API_QRN_REDFISH::CreateRedfishUpdateIF(connection, &made);
        update.reset(made);
    } else {
        IsValidIPAddress(connection);
        MultipartUploadEnabled = Arg(args, "multipart", "0") == "1";
        update = std::make_unique<QRNImplRedfishSoftwareUpdate>(
            connection, Arg(args, "inv", "/redfish/v1/UpdateService/FirmwareInventory"),
            Arg(args, "install", "/redfish/v1/UpdateService/Actions/Oem/Install"),
            Arg(args, "upload", "/redfish/v1/UpdateService/FirmwareInventory"), Arg(args, "rollback", ""));
    }
    // Inventory runs on its own object, whatever the update object is, and overwrites rc.
    if (op == "swinventory") {
        QRNImplRedfishSoftwareInventory inventory(connection,
                                                  Arg(args, "inv", "/redfish/v1/UpdateService/FirmwareInventory"));
        IQRNRedfishInventoryResult* made = nullptr;
        rc = inventory.Inventory(&made);
        std::unique_ptr<IQRNRedfishInventoryResult> result(made);
        std::printf("rc=0x%X\nresult=%s\n", rc, result ? "yes" : "no");
        std::string devices;
        // Each device prints six fields joined by "|", and devices are joined by ";".
        for (IQRNDeviceInfo* d : result ? result->GetDeviceList() : std::vector<IQRNDeviceInfo*>{}) {
            devices += (devices.empty() ? "" : ";") + d->GetName() + "|" + d->GetVersion() + "|" + d->GetComponentID() +
                       "|" + d->GetComponentType() + "|" + std::to_string(d->GetIdentificationKind()) + "|" +
                       d->GetPCIDeviceIds().DeviceID;
        }
        std::printf("devices=%s\n", devices.c_str());
        PrintCalls(bmc.calls);
        SetUpdateBmcAccess(nullptr);
        return 0;
    }
    IQRNRedfishUpdateJobMessage* handedOut = nullptr;
    if (update) {
        const std::string file = Arg(args, "file", "");
        // Any operation name other than "install" asks for a rollback.
        rc = op == "install" ? update->InstallPackage(file.c_str(), &handedOut)
                             : update->PopulateRollback(file.c_str(), &handedOut);
    }
    std::unique_ptr<IQRNRedfishUpdateJobMessage> message(handedOut);
    std::printf("rc=0x%X\n", rc);
    std::printf("jobmessage=%s\n", message ? "yes" : "no");
    if (message) {
        std::printf("msg=%s\nmsgid=%s\n", message->GetMessage().c_str(), message->GetMessageId().c_str());
        char buffer[kFrontEndBuffer];
        CopyToBuffer(message->GetMessage(), buffer, kFrontEndBuffer);
        std::printf("msg255=%s\n", buffer);
    }
    PrintCalls(bmc.calls);
    SetUpdateBmcAccess(nullptr);
    // The return is always 0; the operation's own code is only printed.
    return 0;
}
