// NativeRedfishBackend: one method per flat entry of the Redfish library.
#include "vk_redfish_update_orchestrator/redfish_ffi_backend.h"

#include <array>
#include <cstring>

#include "RedfishLib/redfish_flat.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Every text buffer handed to the library has this size.
constexpr std::size_t kFlatBufferSize = 256;
using FlatBuffer = std::array<char, kFlatBufferSize>;

// The buffer up to its first zero byte (the library terminates it; a full buffer is cut).
std::string buffer_text(const FlatBuffer& buffer) {
    // The search stays within the buffer's 256 bytes, so a buffer with no zero byte is cut there
    // rather than read past.
    const void* end = std::memchr(buffer.data(), '\0', buffer.size());
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data()) : buffer.size();
    // The library's bytes go through to_valid_utf8 before they reach logs or records.
    return to_valid_utf8(std::string_view(buffer.data(), length));
}

// Why a text cannot go to the library as a C string; nullopt when it can.
std::optional<std::string> nul_byte_error(const std::string& text) {
    // c_str() would silently end the text at an embedded zero byte, so such a text is refused
    // instead; "a\0b" gives "NUL byte at position 1".
    const std::size_t position = text.find('\0');
    if (position == std::string::npos) return std::nullopt;
    return fmt::format("NUL byte at position {}", position);
}

BackendError failed(std::string text) {
    // Every failure text is logged at debug level and then returned as the error.
    VK_LOG(DebugLog, "{}", PackageText(text));
    return text;
}

BackendError check_rc(const char* entry, std::int32_t rc) {
    // Only rc 0 counts as success; rc 5 from finalize becomes "redfish_ffi_finalize failed rc=5".
    if (rc == 0) return std::nullopt;
    return failed(fmt::format("{} failed rc={}", entry, rc));
}

}  // namespace

RedfishUpdateStatus status_from_install_code(std::int32_t return_code) {
    switch (return_code) {
        case 0: return {RedfishUpdateStatusTag::Success, 0};
        case 0xE00D: return {RedfishUpdateStatusTag::UpdateJobScheduled, 0};
        case 88: return {RedfishUpdateStatusTag::UpdateUserIntervention, 0};
        case 2: return {RedfishUpdateStatusTag::UpdateRebootPending, 0};
        case 0xE009: return {RedfishUpdateStatusTag::UpdateJobFailed, 0};
        case 0xE008: return {RedfishUpdateStatusTag::UpdateJobNotComplete, 0};
        // Any unlisted code is kept in other_code after an unsigned cast, so rc -1 becomes Other
        // with 4294967295.
        default: return {RedfishUpdateStatusTag::Other, static_cast<std::uint32_t>(return_code)};
    }
}

// RedfishUpdateFail is never produced by status_from_install_code, but it still gets a name here.
std::string debug_text(const RedfishUpdateStatus& status) {
    switch (status.tag) {
        case RedfishUpdateStatusTag::Success: return "Success";
        case RedfishUpdateStatusTag::UpdateJobScheduled: return "UpdateJobScheduled";
        case RedfishUpdateStatusTag::UpdateUserIntervention: return "UpdateUserIntervention";
        case RedfishUpdateStatusTag::UpdateRebootPending: return "UpdateRebootPending";
        case RedfishUpdateStatusTag::UpdateJobFailed: return "UpdateJobFailed";
        case RedfishUpdateStatusTag::UpdateJobNotComplete: return "UpdateJobNotComplete";
        case RedfishUpdateStatusTag::RedfishUpdateFail: return "RedfishUpdateFail";
        case RedfishUpdateStatusTag::Other: break;
    }
    // Other is handled after the switch so its code appears in the text, e.g. "Other(7)".
    return fmt::format("Other({})", status.other_code);
}

BackendError NativeRedfishBackend::initialize(const std::string& log_path) const {
    VK_LOG(DebugLog, "NativeRedfishBackend::initialize()");
    if (auto error = nul_byte_error(log_path)) return "Invalid log path: " + *error;
    return check_rc("redfish_ffi_initialize", redfish_ffi_initialize(log_path.c_str()));
}

BackendError NativeRedfishBackend::create_usbnic_interface() const {
    VK_LOG(DebugLog, "NativeRedfishBackend::create_usbnic_interface()");
    return check_rc("redfish_ffi_create_usbnic_interface", redfish_ffi_create_usbnic_interface());
}

BackendError NativeRedfishBackend::enable_usbnic(UsbnicEndpoint& endpoint) const {
    VK_LOG(DebugLog, "NativeRedfishBackend::enable_usbnic()");
    // The buffers start zeroed, so a field the library leaves unwritten reads back as an empty
    // text.
    FlatBuffer address{};
    FlatBuffer interface_name{};
    std::uint32_t port = 0;
    const std::int32_t rc =
        redfish_ffi_usbnic_enable(address.data(), static_cast<std::int32_t>(address.size()), &port,
                                  interface_name.data(), static_cast<std::int32_t>(interface_name.size()));
    // On failure the caller's endpoint keeps its previous value.
    if (BackendError error = check_rc("redfish_ffi_usbnic_enable", rc)) return error;
    endpoint = UsbnicEndpoint{buffer_text(address), port, buffer_text(interface_name)};
    // The library's answers come from the BMC.
    VK_LOG(DebugLog, "NativeRedfishBackend::enable_usbnic() nic_address='{}', port={}, inf='{}'",
           PackageText(endpoint.address), endpoint.port, PackageText(endpoint.interface_name));
    return std::nullopt;
}

BackendError NativeRedfishBackend::create_oauth() const {
    VK_LOG(DebugLog, "NativeRedfishBackend::create_oauth()");
    return check_rc("redfish_ffi_create_oauth", redfish_ffi_create_oauth());
}

BackendError NativeRedfishBackend::install_package(const std::string& zip_path, const UsbnicEndpoint& endpoint,
                                                   InstallOutcome& outcome) const {
    // All three texts are checked before anything is sent, so an invalid one stops the call before
    // the library is reached.
    if (auto error = nul_byte_error(zip_path)) return "Invalid zip path: " + *error;
    if (auto error = nul_byte_error(endpoint.address)) return "Invalid nic address: " + *error;
    if (auto error = nul_byte_error(endpoint.interface_name)) return "Invalid interface name: " + *error;
    VK_LOG(DebugLog, "NativeRedfishBackend::install_package() zip='{}'", PackageText(zip_path));
    FlatBuffer message{};
    FlatBuffer message_id{};
    const std::int32_t rc = redfish_ffi_install_package(
        zip_path.c_str(), endpoint.address.c_str(), static_cast<std::int32_t>(endpoint.port),
        endpoint.interface_name.c_str(), message.data(), static_cast<std::int32_t>(message.size()), message_id.data(),
        static_cast<std::int32_t>(message_id.size()));
    // The return code does not make this method fail: every rc, nonzero ones included, is mapped
    // into outcome.status and also kept raw. Callers must therefore read outcome, not the returned
    // error.
    outcome = InstallOutcome{buffer_text(message), buffer_text(message_id), status_from_install_code(rc), rc};
    VK_LOG(DebugLog, "NativeRedfishBackend::install_package() status={}, msg='{}', id='{}'", PackageText(debug_text(outcome.status)),
           PackageText(outcome.message), PackageText(outcome.message_id));
    // Success here only means the call was made, even when outcome.status is UpdateJobFailed.
    return std::nullopt;
}

BackendError NativeRedfishBackend::disable_usbnic() const {
    VK_LOG(DebugLog, "NativeRedfishBackend::disable_usbnic()");
    return check_rc("redfish_ffi_usbnic_disable", redfish_ffi_usbnic_disable());
}

BackendError NativeRedfishBackend::finalize() const {
    VK_LOG(DebugLog, "NativeRedfishBackend::finalize()");
    return check_rc("redfish_ffi_finalize", redfish_ffi_finalize());
}

}  // namespace vk
