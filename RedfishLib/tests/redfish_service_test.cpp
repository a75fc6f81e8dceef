// The four shapes of the UpdateService answer.
#include <gtest/gtest.h>

#include "RedfishLib/redfish_service_info.h"
#include "RedfishLib/redfish_transport.h"

namespace {

// Havrik TierE shape: no push URIs, and the install URL comes from the OEM action's target.
constexpr char kHavrikTierE[] = R"({"ServiceEnabled":true,
  "FirmwareInventory":{"@odata.id":"/redfish/v1/UpdateService/FirmwareInventory"},
  "Actions":{"Oem":{"#OrvaneUpdateService.Install":{"target":"/redfish/v1/UpdateService/Actions/Oem/Install"}}}})";
// Both push URIs present; the multipart one is expected for upload, and for install and rollback
// where the case lists it.
constexpr char kPushBoth[] = R"({"ServiceEnabled":true,
  "FirmwareInventory":{"@odata.id":"/redfish/v1/UpdateService/FirmwareInventory"},
  "HttpPushUri":"/redfish/v1/UpdateService/update","MultipartHttpPushUri":"/redfish/v1/UpdateService/update-multipart"})";
// Single push URI and no ServiceEnabled key; the case expects upload and install both to take
// HttpPushUri.
constexpr char kPushOnly[] = R"({"FirmwareInventory":{"@odata.id":"/redfish/v1/UpdateService/FirmwareInventory"},
  "HttpPushUri":"/redfish/v1/UpdateService/update"})";

TEST(UpdateServiceShapes, UrlsPerBmcTypeAndGeneration) {
    // Rollback is expected empty except in the TierF case, where it also takes the multipart URI.
    struct Case {
        const char* name;
        const char* body;
        int bmcType, generation;
        bool enabled, multipart;
        const char *inventory, *upload, *install, *rollback;
    } cases[] = {
        {"Havrik TierE", kHavrikTierE, 1, 5, true, false, "/redfish/v1/UpdateService/FirmwareInventory",
         "/redfish/v1/UpdateService/FirmwareInventory", "/redfish/v1/UpdateService/Actions/Oem/Install", ""},
        {"Havrik TierF", kPushBoth, 1, 6, false, true, "/redfish/v1/UpdateService/FirmwareInventory",
         "/redfish/v1/UpdateService/update-multipart", "/redfish/v1/UpdateService/update-multipart",
         "/redfish/v1/UpdateService/update-multipart"},
        {"OpenBMC multipart", kPushBoth, 2, 0, false, true, "/redfish/v1/UpdateService/FirmwareInventory",
         "/redfish/v1/UpdateService/update-multipart", "/redfish/v1/UpdateService/update-multipart", ""},
        {"OpenBMC push only", kPushOnly, 2, 3, false, false, "/redfish/v1/UpdateService/FirmwareInventory",
         "/redfish/v1/UpdateService/update", "/redfish/v1/UpdateService/update", ""},
    };
    // MultipartUploadEnabled is a global shared by every case, so each case sets it before
    // parsing.
    for (const Case& c : cases) {
        // The OpenBMC-style parse sets or clears the flag; the Havrik parse leaves it alone.
        const bool havrikParse = c.bmcType == 1 && c.generation <= 5;
        // The flag starts opposite to the expectation when the parse should write it, and equal
        // when it should not. For "OpenBMC push only", multipart is false, so the flag starts
        // true; the check passes only if the parse clears it.
        MultipartUploadEnabled = havrikParse ? c.multipart : !c.multipart;
        UpdateServiceUrls urls;
        ApplyUpdateServiceBody(c.body, c.bmcType, c.generation, urls);
        EXPECT_EQ(urls.serviceEnabled, c.enabled) << c.name;
        EXPECT_EQ(MultipartUploadEnabled, c.multipart) << c.name;
        EXPECT_EQ(urls.inventory, c.inventory) << c.name;
        EXPECT_EQ(urls.upload, c.upload) << c.name;
        EXPECT_EQ(urls.install, c.install) << c.name;
        EXPECT_EQ(urls.rollback, c.rollback) << c.name;
    }
}

TEST(UpdateServiceShapes, BodyThatIsNotJsonChangesNothing) {
    UpdateServiceUrls urls;
    // A filled-in field shows whether a body that fails to parse overwrites earlier values.
    urls.install = "/kept";
    ApplyUpdateServiceBody("<html>", 1, 5, urls);
    EXPECT_EQ(urls.install, "/kept");
}

}  // namespace
