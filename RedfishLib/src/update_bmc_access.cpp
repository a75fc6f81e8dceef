// The real access object: the process-wide IPMI helper and the USB NIC objects on it.
#include "update_bmc_access.h"

#include <atomic>
#include <memory>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_service_info.h"
#include "RedfishLib/usbnic_ipmi_helper.h"

namespace {
// Each call looks up the process-wide helper anew and answers with a failure value (1,
// kGenerationUnknown, false or nullptr) when no instance exists.
class HelperAccess : public IUpdateBmcAccess {
public:
    bool InitializeHelper() override { return QRNUsbnicIPMIHelper::Initialize(); }
    bool HelperAvailable() override { return QRNUsbnicIPMIHelper::GetInstance() != nullptr; }
    std::uint32_t GetConnectedBMCType(std::int32_t* type) override {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        return helper != nullptr ? helper->GetConnectedBMCType(type) : 1;
    }
    std::int32_t GetSystemGeneration() override {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        return helper != nullptr ? helper->GetSystemGeneration() : QRNUsbnicIPMIHelper::kGenerationUnknown;
    }
    bool IsIPMIResponsive() override {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        return helper != nullptr && helper->IsIPMIResponsive();
    }
    std::uint32_t GetLockDownStatus(std::uint8_t* locked) override {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        if (helper == nullptr) return 1;
        bool state = false;
        const std::uint32_t result = helper->GetLockDownStatus(&state);
        // `locked` is written only when the helper succeeds, as 1 or 0.
        if (result == 0) *locked = state ? 1 : 0;
        return result;
    }
    bool RefreshUsbnicChannel(const RedfishConnectionInfo& initial, std::string& host, std::int64_t& port,
                              std::string& interfaceName) override {
        // The service object is owned here and freed on return; the result of its
        // RefreshUsbnicChannel is not checked, so true only means the object could be made.
        std::unique_ptr<IQRNRedfishServiceInfo> service(API_QRN_REDFISH::createRedfishServiceInfoIF(initial));
        if (!service) return false;
        service->RefreshUsbnicChannel(host, port, interfaceName);
        return true;
    }
    IQRNUsbnicInterface* NewUsbnicObject() override {
        QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
        return helper != nullptr ? NewUsbnicInterface(*helper) : nullptr;
    }
};

// Used whenever no override is set.
HelperAccess g_helperAccess;
// The override set by SetUpdateBmcAccess; atomic so setting and lookups may happen on different
// threads. It is never deleted here, so its owner keeps it alive while it is set.
std::atomic<IUpdateBmcAccess*> g_access{nullptr};
}  // namespace

// Falls back to g_helperAccess while no override is set.
IUpdateBmcAccess& UpdateBmcAccess() {
    IUpdateBmcAccess* access = g_access.load();
    return access != nullptr ? *access : g_helperAccess;
}

void SetUpdateBmcAccess(IUpdateBmcAccess* access) { g_access.store(access); }
