// The object through which the action side drives the Redfish library's flat entries while a
// package is staged on the BMC. It keeps no state of its own: the library keeps its state
// between the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vk {

// Outcome of an install on the BMC; the tag is the position.
enum class RedfishUpdateStatusTag : std::uint8_t {
    Success = 0,
    UpdateJobScheduled = 1,
    UpdateUserIntervention = 2,
    UpdateRebootPending = 3,
    UpdateJobFailed = 4,
    UpdateJobNotComplete = 5,
    RedfishUpdateFail = 6,
    Other = 7,
};

struct RedfishUpdateStatus {
    RedfishUpdateStatusTag tag = RedfishUpdateStatusTag::Other;
    std::uint32_t other_code = 0;  // the install's return code, for Other only
    bool operator==(const RedfishUpdateStatus&) const = default;
};

// The install return codes the library documents, as statuses; any other code is Other.
RedfishUpdateStatus status_from_install_code(std::int32_t return_code);

// The variant name; for Other followed by the code in decimal in parentheses.
std::string debug_text(const RedfishUpdateStatus& status);

// How the host reaches the BMC over the USB network link.
struct UsbnicEndpoint {
    std::string address;
    std::uint32_t port = 0;
    std::string interface_name;
};

struct InstallOutcome {
    std::string message;
    std::string message_id;
    RedfishUpdateStatus status;
    std::int32_t return_code = 0;
};

// The failure text of a backend operation; nullopt when it succeeded.
using BackendError = std::optional<std::string>;

class NativeRedfishBackend {
public:
    [[nodiscard]] BackendError initialize(const std::string& log_path) const;
    [[nodiscard]] BackendError create_usbnic_interface() const;
    [[nodiscard]] BackendError enable_usbnic(UsbnicEndpoint& endpoint) const;
    [[nodiscard]] BackendError create_oauth() const;
    // Every return code of the install is an outcome; only texts that cannot be handed to the
    // library (a NUL byte inside) are failures.
    [[nodiscard]] BackendError install_package(const std::string& zip_path, const UsbnicEndpoint& endpoint,
                                               InstallOutcome& outcome) const;
    [[nodiscard]] BackendError disable_usbnic() const;
    [[nodiscard]] BackendError finalize() const;
};

}  // namespace vk
