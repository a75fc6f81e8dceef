// The install entry: learns the BMC and its generation and takes the matching road.
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_xarn.h"
#include "update_common.h"

namespace {
// Generation up to which a Havrik BMC takes the upload-and-install road; newer ones and OpenBMC
// take the ZBM road.
constexpr std::int32_t kTierE = 5;
}

std::uint32_t QRNImplRedfishSoftwareUpdate::InstallPackage(const char* path, IQRNRedfishUpdateJobMessage** jobMessage) {
    if (setBMCType() != redfish::kSuccess) {
        RF_LOG("Failed to retreive BMC type");
        RF_LOG("QRNImplRedfishSoftwareUpdate::InstallPackage Add XARN - BMC_TYPE_RETRIEVAL_FAILURE");
        WriteXARNMessageForError(BMC_TYPE_RETRIEVAL_FAILURE);
        return redfish::kGeneralFailure;
    }
    RF_LOG("m_eConnectedBMCType = [%d] m_genType = [%d]", static_cast<int>(m_eConnectedBMCType), m_genType);
    // Called through the interface reference, so the one-argument overload is dispatched
    // virtually; only this road hands out the job message.
    if (m_eConnectedBMCType == kHavrik && m_genType <= kTierE) {
        IQRNRedfishSoftwareUpdate& self = *this;
        const std::uint32_t result = self.InstallPackage(path);
        HandOutJobMessage(jobMessage);
        return result;
    }
    // Reached by a newer Havrik, any OpenBMC, or any other type newer than TierE; the rest fails
    // without an XARN record.
    if (m_eConnectedBMCType == kHavrik || m_eConnectedBMCType == kOpenBmc || m_genType > kTierE) {
        return InstallPackageZBM(path);
    }
    return redfish::kGeneralFailure;
}
