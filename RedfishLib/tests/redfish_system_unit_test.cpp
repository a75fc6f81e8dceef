// Readers of the BMC's answers (permissions, system id, TS status, readiness, generation, job
// queue) and the CRUD facade's set-up failures, which send no request.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_flat.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_action.h"
#include "RedfishLib/redfish_system_info.h"

namespace {

// Wraps the given members into an Attributes object.
std::string Attributes(const std::string& members) { return R"({"Attributes":{)" + members + "}}"; }

TEST(ParseUpdatePermissions, ClearsFlagsOfABrandedBmc) {
    const std::string enabled = R"("IDModule.1.AllowUpdate":"Enabled","IDModule.1.AllowBIOSUpdate":"Enabled",)"
                                R"("IDModule.1.AllowHAVRIKUpdate":"Enabled")";
    // From the cases: AllowUpdate clears bit 0, AllowBIOSUpdate clears bit 1, and
    // AllowHAVRIKUpdate clears bits 2 and 3. Only a positive number (1 or 3) or true counts as
    // branded. Then a missing attribute, or any value other than the exact "Enabled", clears its
    // flags. 0, -1, false, the text "1", a missing BrandStatus or Attributes, a non-JSON body and
    // an empty one all leave 0b1111.
    struct Case {
        const char* name;
        std::string answer;
        std::int32_t bits;  // bits 0 to 3 after the parse of a fresh record
    } cases[] = {
        {"BIOS disabled",
         Attributes(R"("IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Enabled",)"
                    R"("IDModule.1.AllowBIOSUpdate":"Disabled","IDModule.1.AllowHAVRIKUpdate":"Enabled")"),
         0b1101},
        {"BMC disabled clears BMC and TS",
         Attributes(R"("IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Enabled",)"
                    R"("IDModule.1.AllowBIOSUpdate":"Enabled","IDModule.1.AllowHAVRIKUpdate":"Disabled")"),
         0b0011},
        {"updates disabled",
         Attributes(R"("IDModule.1.BrandStatus":3,"IDModule.1.AllowUpdate":"Disabled",)"
                    R"("IDModule.1.AllowBIOSUpdate":"Enabled","IDModule.1.AllowHAVRIKUpdate":"Enabled")"),
         0b1110},
        {"all enabled", Attributes(R"("IDModule.1.BrandStatus":1,)" + enabled), 0b1111},
        {"brand status true", Attributes(R"("IDModule.1.BrandStatus":true,"IDModule.1.AllowUpdate":"Disabled")"), 0},
        {"exact comparison",
         Attributes(R"("IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Enabled",)"
                    R"("IDModule.1.AllowBIOSUpdate":"enabled","IDModule.1.AllowHAVRIKUpdate":"Enabled")"),
         0b1101},
        {"missing attributes clear", Attributes(R"("IDModule.1.BrandStatus":1)"), 0},
        {"brand status 0", Attributes(R"("IDModule.1.BrandStatus":0,"IDModule.1.AllowUpdate":"Disabled")"), 0b1111},
        {"brand status negative", Attributes(R"("IDModule.1.BrandStatus":-1,"IDModule.1.AllowUpdate":"Disabled")"),
         0b1111},
        {"brand status as text", Attributes(R"("IDModule.1.BrandStatus":"1","IDModule.1.AllowUpdate":"Disabled")"),
         0b1111},
        {"brand status false", Attributes(R"("IDModule.1.BrandStatus":false,"IDModule.1.AllowUpdate":"Disabled")"),
         0b1111},
        {"no brand status", Attributes(R"("IDModule.1.AllowUpdate":"Disabled")"), 0b1111},
        {"no Attributes", R"({"IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Disabled"})", 0b1111},
        {"not JSON", "<html>Service Unavailable</html>", 0b1111},
        {"empty", "", 0b1111},
    };
    for (const Case& c : cases) {
        // UpdatePermissions() returns one shared record. Assigning a fresh record stops flags
        // cleared by an earlier case from carrying over.
        UpdatePermissions() = RedfishUpdatePermissions{};
        ParseUpdatePermissions(c.answer);
        // A fresh record also has bits 4 and 5 set, and the parse leaves them alone, hence the |
        // 0b110000.
        EXPECT_EQ(UpdatePermissions().Bits(), c.bits | 0b110000) << c.name;
    }
}

TEST(ParseUpdatePermissions, NeverSetsAFlagAgain) {
    UpdatePermissions() = RedfishUpdatePermissions{};
    ParseUpdatePermissions(Attributes(R"("IDModule.1.BrandStatus":1,"IDModule.1.AllowBIOSUpdate":"Enabled")"));
    // Only BIOS is Enabled, so bits 0, 2 and 3 are cleared: 0b110010.
    EXPECT_EQ(UpdatePermissions().Bits(), 0b110010);
    ParseUpdatePermissions(
        Attributes(R"("IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Enabled",)"
                   R"("IDModule.1.AllowBIOSUpdate":"Enabled","IDModule.1.AllowHAVRIKUpdate":"Enabled")"));
    // A fully enabled second answer does not restore the cleared flags.
    EXPECT_EQ(UpdatePermissions().Bits(), 0b110010);
}

class SystemInfoParsers : public ::testing::Test {
protected:
    RedfishConnectionInfo connection_;
    // Members are constructed in declaration order, so connection_ exists before info_ is built
    // from it. The connection has no host and no wait settings.
    QRNImplRedfishSystemInfo info_{connection_};
};

// 1234 is 0x4d2, written as four lowercase hex digits "04d2". The text "2509" is also converted:
// 0x9cd gives "09cd". A missing SystemID gives rc 0 with an empty id.
TEST_F(SystemInfoParsers, SystemIdAsHexadecimal) {
    struct Case {
        const char* body;
        std::uint32_t rc;
        const char* systemId;
    } cases[] = {
        {R"({"Oem":{"Orvane":{"OrvaneSystem":{"SystemID":1234}}}})", 0, "04d2"},
        {R"({"Oem":{"Orvane":{"OrvaneSystem":{"SystemID":"2509"}}}})", 0, "09cd"},
        {R"({"Oem":{"Orvane":{}}})", 0, ""},
        {R"({"Name":"System"})", 0, ""},
        {"not json", redfish::kNotJson, nullptr},
    };
    for (const auto& c : cases) {
        IQRNRedfishTSAttributeInfo* raw = nullptr;
        EXPECT_EQ(info_.ParseSystemIDResponse(c.body, &raw), c.rc) << c.body;
        // The unique_ptr deletes the result even when a later assertion stops the iteration.
        std::unique_ptr<IQRNRedfishTSAttributeInfo> result(raw);
        if (c.systemId == nullptr) {
            EXPECT_EQ(result, nullptr) << c.body;
            continue;
        }
        ASSERT_NE(result, nullptr) << c.body;
        EXPECT_EQ(result->GetSystemID(), c.systemId) << c.body;
        EXPECT_EQ(result->GetTSStatus(), "");
    }
}

TEST_F(SystemInfoParsers, TSStatusFirmwareAndReadiness) {
    IQRNRedfishTSAttributeInfo* raw = nullptr;
    ASSERT_EQ(info_.ParseTSStatusResponse(R"({"TSStatus":"Ready","Status":"Busy"})", &raw), 0u);
    std::unique_ptr<IQRNRedfishTSAttributeInfo> ts(raw);
    EXPECT_EQ(ts->GetTSStatus(), "Ready");
    EXPECT_EQ(ts->GetStatus(), "Busy");
    EXPECT_EQ(ts->GetSystemID(), "");

    IQRNRedfishHavrikInfo* havrik = nullptr;
    ASSERT_EQ(info_.ParseHavrikInfoResponse(R"({"FirmwareVersion":"7.10.30.00"})", &havrik), 0u);
    EXPECT_EQ(std::unique_ptr<IQRNRedfishHavrikInfo>(havrik)->GetFirmwareVersion(), "7.10.30.00");
    havrik = nullptr;
    // "{" is not valid JSON, so havrik stays null.
    EXPECT_EQ(info_.ParseHavrikInfoResponse("{", &havrik), redfish::kNotJson);
    EXPECT_EQ(havrik, nullptr);

    struct Case {
        const char* body;
        std::uint32_t rc;
    } ready[] = {
        {R"({"Oem":{"Orvane":{"BMCReady":true}}})", 0},
        {R"({"Oem":{"Orvane":{"BMCReady":"Ready"}}})", 0},
        {R"({"Oem":{"Orvane":{"BMCReady":"ready"}}})", redfish::kGeneralFailure},
        {R"({"Oem":{"Orvane":{"BMCReady":false}}})", redfish::kGeneralFailure},
        {R"({"Oem":{}})", redfish::kGeneralFailure},
        {"[]", redfish::kGeneralFailure},
        {"Ready", redfish::kNotJson},
    };
    // Only true or the exact text "Ready" counts as ready. The text "Ready" on its own is not
    // JSON.
    for (const auto& c : ready) EXPECT_EQ(info_.ParseBMCReadyResponse(c.body), c.rc) << c.body;
}

// info_ keeps the last generation between cases, so the order matters. The empty, missing and
// non-JSON answers return the 2 kept from "TierB Plus".
TEST_F(SystemInfoParsers, GenerationFromTheFirstNamedTier) {
    struct Case {
        const char* body;
        std::int32_t generation;
    } cases[] = {
        {R"({"SystemGeneration":"TierF"})", 6},
        {R"({"SystemGeneration":"Orvane 17G TierG Monolithic"})", 7},
        {R"({"SystemGeneration":"TierB Plus"})", 2},
        {R"({"SystemGeneration":""})", 2},  // an empty value keeps the last one
        {R"({"Name":"no generation"})", 2},
        {"not json", 2},
        {R"({"SystemGeneration":"Modular"})", 0},
        {R"({"SystemGeneration":"TierE, TierD"})", 4},  // the first of the table that occurs
    };
    for (const auto& c : cases) {
        const std::string body = c.body;
        EXPECT_EQ(info_.parseServiceQueryResponseForRemoteSystemGeneration(&body), c.generation) << c.body;
    }
    // No answer at all gives 0 and leaves the kept generation alone.
    EXPECT_EQ(info_.parseServiceQueryResponseForRemoteSystemGeneration(nullptr), 0);
    // 4 is the generation kept from the last table case.
    EXPECT_EQ(info_.systemGeneration(), 4);
}

TEST_F(SystemInfoParsers, QueriesWithoutAHostSendNothing) {
    IQRNRedfishTSAttributeInfo* ts = nullptr;
    IQRNRedfishHavrikInfo* havrik = nullptr;
    // With an empty host every query fails with kGeneralFailure and leaves its output pointer
    // null.
    EXPECT_EQ(info_.GetTSAttribute(&ts), redfish::kGeneralFailure);
    EXPECT_EQ(info_.QueryTSStatus(&ts), redfish::kGeneralFailure);
    EXPECT_EQ(info_.GetHavrikInfo(&havrik), redfish::kGeneralFailure);
    EXPECT_EQ(info_.IsBMCReady(), redfish::kGeneralFailure);
    EXPECT_EQ(info_.QuerytoRedfishServiceSystemGeneration(), static_cast<std::int32_t>(redfish::kGeneralFailure));
    EXPECT_EQ(ts, nullptr);
    EXPECT_EQ(havrik, nullptr);
    // Without wait settings every wait returns at once.
    EXPECT_EQ(info_.waitTillHavrikReady(), 0u);
    EXPECT_EQ(info_.waitTillTSReady(), 0u);
    EXPECT_EQ(info_.waitTillZBMReady(), 0u);
}

TEST(SystemActionJobs, NothingToDeleteIsSuccess) {
    RedfishConnectionInfo connection;
    QRNImplRedfishSystemAction action(connection);
    for (const char* body : {"not json", "{}", R"({"Members":[]})", R"({"Members":[{"Name":"no id"}]})"}) {
        const std::string text = body;
        // DeleteJobs reads a job queue body. When there is nothing to delete, it returns 0 without
        // sending anything.
        EXPECT_EQ(action.DeleteJobs(&text), 0u) << body;
    }
    EXPECT_EQ(action.DeleteJobs(nullptr), 0u);
    // With an empty connection the queue request fails, so the call reports a failure.
    EXPECT_EQ(action.DeleteJobQueue(), redfish::kGeneralFailure);
}

}  // namespace
