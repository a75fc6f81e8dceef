// The library frame and the flat entries without a BMC: order rules and their codes. The IPMI
// helper cannot be made in this build, so the link entries answer as without an IPMI driver.
#include <gtest/gtest.h>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_flat.h"

namespace {

TEST(RedfishFrame, FactoriesBeforeInitializeAndTwiceInitialize) {
    IQRNRedfishOAuthMethod* token = nullptr;
    IQRNUsbnicInterface* usbnic = nullptr;
    IQRNRedfishSoftwareUpdate* update = nullptr;
    RedfishConnectionInfo connection;
    EXPECT_EQ(API_QRN_REDFISH::Finalize(), 0u);
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishOAuthAuthIF(&token), 0xE00Au);
    EXPECT_EQ(API_QRN_REDFISH::CreateUsbnicInterface(&usbnic), 0xE00Au);
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE00Au);
    ASSERT_EQ(API_QRN_REDFISH::Initialize("redfish_frame_test.log"), 0u);
    EXPECT_EQ(API_QRN_REDFISH::Initialize("redfish_frame_test.log"), 0xE000u);
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishOAuthAuthIF(nullptr), 0xE00Bu);
    EXPECT_EQ(API_QRN_REDFISH::CreateUsbnicInterface(&usbnic), 0xE00Fu);
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishOAuthAuthIF(&token), 0xE00Fu);
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishUpdateIF(connection, &update), 0xE00Bu);  // empty host
    EXPECT_EQ(update, nullptr);
    IQRNRedfishBasicAuthMethod* basic = nullptr;
    EXPECT_EQ(API_QRN_REDFISH::CreateRedfishBasicAuthIF("u", "p", &basic), 0u);
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->GetUserName(), "u");
    delete basic;
    EXPECT_EQ(API_QRN_REDFISH::Finalize(), 0u);
}

TEST(RedfishFlat, StagingEntriesOrderRules) {
    char message[8] = "keep";
    EXPECT_EQ(redfish_ffi_finalize(), 0);
    EXPECT_EQ(redfish_ffi_create_usbnic_interface(), -3);
    EXPECT_EQ(redfish_ffi_create_oauth(), -3);
    EXPECT_EQ(redfish_ffi_usbnic_enable(message, 8, nullptr, nullptr, 0), -3);
    EXPECT_STREQ(message, "keep");
    EXPECT_EQ(redfish_ffi_usbnic_disable(), 0);
    ASSERT_EQ(redfish_ffi_initialize("redfish_flat_test.log"), 0);
    EXPECT_EQ(redfish_ffi_initialize(nullptr), 0);
    EXPECT_EQ(redfish_ffi_create_usbnic_interface(), -4);
    EXPECT_EQ(redfish_ffi_create_oauth(), -5);
    EXPECT_EQ(redfish_ffi_install_package("pkg.zip", "169.254.0.1", 443, "havrik", message, 8, message, 8), -3);
    EXPECT_EQ(redfish_ffi_finalize(), 0);
    EXPECT_EQ(redfish_ffi_install_package(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0), -3);
}

TEST(RedfishFlat, LinkEntriesAndPermissionsWithoutIpmi) {
    EXPECT_EQ(usbnic_status(), 2);
    EXPECT_EQ(usbnic_enable(), 0xE000);
    EXPECT_EQ(usbnic_disable(), 0xE000);
    // Without IPMI the BMC type is unknown: the query fails open, bits 4 and 5 clear.
    EXPECT_EQ(GetBMCUpdatePermissions(), 15u);
}

}  // namespace
