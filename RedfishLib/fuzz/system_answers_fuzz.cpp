// Readers of the BMC's answers about permissions, system id, TS status, readiness and generation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_system_info.h"

// Feeds the same bytes to each system-information reader; the traps turn an out-of-range result
// into a crash the fuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Each query starts from what the previous one left, so the record is reset to all flags set;
    // otherwise bits cleared by one input would carry into the next.
    UpdatePermissions() = RedfishUpdatePermissions{};
    ParseUpdatePermissions(text);
    // The six flags fill bits 0 to 5, so any higher bit means Bits() produced something no flag
    // stands for.
    if ((UpdatePermissions().Bits() & ~0x3F) != 0) __builtin_trap();

    RedfishConnectionInfo connection;
    QRNImplRedfishSystemInfo info(connection);
    IQRNRedfishTSAttributeInfo* attribute = nullptr;
    // The temporary unique_ptr deletes the returned object at once, so only parsing is exercised
    // and nothing accumulates across inputs.
    if (info.ParseSystemIDResponse(text, &attribute) == 0) std::unique_ptr<IQRNRedfishTSAttributeInfo>{attribute};
    attribute = nullptr;
    if (info.ParseTSStatusResponse(text, &attribute) == 0) std::unique_ptr<IQRNRedfishTSAttributeInfo>{attribute};
    IQRNRedfishHavrikInfo* havrik = nullptr;
    if (info.ParseHavrikInfoResponse(text, &havrik) == 0) std::unique_ptr<IQRNRedfishHavrikInfo>{havrik};
    (void)info.ParseBMCReadyResponse(text);
    const std::int32_t generation = info.parseServiceQueryResponseForRemoteSystemGeneration(&text);
    // Only generations 0 to 7 are accepted here.
    if (generation < 0 || generation > 7) __builtin_trap();
    return 0;
}
