// Staging on the BMC, as far as the Redfish library's flat entries go today.
#include "bmc_staging_probe.h"

#include <array>
#include <cstdint>

#include "RedfishLib/redfish_flat.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Size of the address and interface-name buffers passed, with their size, to the USB NIC enable
// call.
constexpr std::size_t kFlatBufferSize = 256;
// Joined to the extraction folder to give the log path for redfish_ffi_initialize.
constexpr char kRedfishLogName[] = "debug_status.log";

// Logs the text and hands it back, so one expression both logs a failure and stores it.
std::string logged_failure(std::string text) {
    VK_LOG(DebugLog, "{}", text);
    return text;
}

// Brings the library up step by step and takes down exactly what came up. Returns the text
// of the first step that failed, empty when every step answered 0; answers are logged.
std::string bring_up_and_down(const std::string& log_path) {
    VK_LOG(DebugLog, "NativeRedfishBackend::initialize()");
    const std::int32_t init_rc = redfish_ffi_initialize(log_path.c_str());
    // When initialize fails nothing came up, so the function returns without calling finalize.
    if (init_rc != 0) {
        return logged_failure(fmt::format("redfish_ffi_initialize failed rc={}", init_rc));
    }
    std::string failure;
    VK_LOG(DebugLog, "NativeRedfishBackend::create_usbnic_interface()");
    const std::int32_t usbnic_rc = redfish_ffi_create_usbnic_interface();
    if (usbnic_rc != 0) {
        failure = logged_failure(fmt::format("redfish_ffi_create_usbnic_interface failed rc={}", usbnic_rc));
    } else {
        std::array<char, kFlatBufferSize> address{};
        std::array<char, kFlatBufferSize> interface_name{};
        std::uint32_t port = 0;
        VK_LOG(DebugLog, "NativeRedfishBackend::enable_usbnic()");
        const std::int32_t enable_rc =
            redfish_ffi_usbnic_enable(address.data(), static_cast<std::int32_t>(address.size()), &port,
                                      interface_name.data(), static_cast<std::int32_t>(interface_name.size()));
        if (enable_rc != 0) {
            failure = logged_failure(fmt::format("redfish_ffi_usbnic_enable failed rc={}", enable_rc));
        } else {
            // The last byte is forced to NUL so the logged text ends inside the array even when
            // the library filled it completely.
            address.back() = '\0';
            interface_name.back() = '\0';
            VK_LOG(DebugLog, "NativeRedfishBackend::enable_usbnic() nic_address='{}', port={}, inf='{}'", address.data(),
                   port, interface_name.data());
            VK_LOG(DebugLog, "NativeRedfishBackend::create_oauth()");
            const std::int32_t oauth_rc = redfish_ffi_create_oauth();
            // An OAuth failure is recorded, but the NIC, which was enabled, is still disabled
            // below.
            if (oauth_rc != 0) {
                failure = logged_failure(fmt::format("redfish_ffi_create_oauth failed rc={}", oauth_rc));
            }
            VK_LOG(DebugLog, "NativeRedfishBackend::disable_usbnic()");
            const std::int32_t disable_rc = redfish_ffi_usbnic_disable();
            // Disable and finalize failures are only logged; the returned text stays that of the
            // first failed step.
            if (disable_rc != 0) {
                VK_LOG(DebugLog, "redfish_ffi_usbnic_disable failed rc={}", disable_rc);
            }
        }
    }
    // Finalize runs on every route after a successful initialize, whichever later step failed.
    VK_LOG(DebugLog, "NativeRedfishBackend::finalize()");
    const std::int32_t finalize_rc = redfish_ffi_finalize();
    if (finalize_rc != 0) {
        VK_LOG(DebugLog, "redfish_ffi_finalize failed rc={}", finalize_rc);
    }
    return failure;
}

}  // namespace

// Every route returns code 1 with the same message and the caller's result_file, even when every
// Redfish step answered 0; only the debug log differs.
ExecutionResult execute_redfish_staging(ExecutionGroup& group, const std::string& extraction_folder,
                                        const std::string& result_file) {
    (void)group;
    const std::string failure = bring_up_and_down(extraction_folder + "/" + kRedfishLogName);
    if (failure.empty()) {
        // The BMC could be reached, but the package archive for it is not built yet.
        VK_LOG(DebugLog, "execute_redfish_staging(): no package archive for the BMC; nothing was installed");
    } else {
        VK_LOG(DebugLog, "execute_redfish_staging(): Redfish orchestrator failed: RedfishBackendFailed(\"{}\")", failure);
    }
    // Logged as a staging failure on both routes.
    VK_LOG(SupportLogMarked, "PQC staging failed: Redfish update orchestration error");
    VK_LOG(DebugLog, " Redfish staging/job failed");
    return ExecutionResult{"Redfish Staging Return code: 1", result_file, 1};
}

}  // namespace vk
