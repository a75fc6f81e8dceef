// Permission policy tests: the BMC's answers come from fake sources handed in for the
// generation test, the Redfish read and the IPMI read.
#include "vk_action_invoker/pm_policy.h"

#include <gtest/gtest.h>

#include "RedfishLib/redfish_flat.h"
#include "action_plugin_folder.h"
#include "pm_permission_sources.h"
#include "vk_lockdown_mgr/pm_module.h"

namespace vk {
namespace {

// tierf picks the server generation; redfish and ipmi hold the permission bits each source
// returns; the two counters record how often each was read.
struct FakeBmc {
    bool tierf = false;
    std::uint32_t redfish = 0;
    std::uint32_t ipmi = 0;
    int redfish_reads = 0;
    int ipmi_reads = 0;
};
FakeBmc g_bmc;

// The lambdas capture nothing and read g_bmc when called, so a change to g_bmc after this call is
// still seen, and every read is counted.
PmPermissionSources fake_sources() {
    return PmPermissionSources{[] { return g_bmc.tierf; },
                               [] {
                                   ++g_bmc.redfish_reads;
                                   return g_bmc.redfish;
                               },
                               [] {
                                   ++g_bmc.ipmi_reads;
                                   return g_bmc.ipmi;
                               }};
}

// Must match a package category exactly; a lowercased copy counts as another category.
constexpr char kBmcCategory[] = "Havrik with Tessel Controller";

class PmPolicyTest : public test::ActionPluginFolderTest {
protected:
    void SetUp() override {
        ActionPluginFolderTest::SetUp();
        // Fresh fake per test, so read counters start at zero.
        g_bmc = FakeBmc{};
    }
};

TEST_F(PmPolicyTest, PermissionTable) {
    struct Case {
        const char* name;
        bool tierf;
        std::uint32_t bits;
        const char* component_type;
        const char* category;
        std::uint8_t expected;
    };
    // In the older rows bit 0 allows updates, bit 1 BIOS, and bits 2 and 3 together a kBmcCategory
    // package. In TierF rows bit 4 without bit 5 returns the raw bits: 0x10 gives 16 and 0x1F
    // gives 31.
    const Case cases[] = {
        // Older servers: IPMI bits, no Havrik or readiness bits.
        {"older, collector unavailable (255), BIOS", false, 255, "BIOS", "", 0},
        {"older, nothing allowed, firmware", false, 0, "FRMW", "", 173},
        {"older, nothing allowed but BIOS bit, BIOS", false, 0x02, "BIOS", "", 173},
        {"older, updates but no BIOS, BIOS", false, 0x01, "BIOS", "", 173},
        {"older, updates but no BIOS, firmware", false, 0x01, "FRMW", "", 0},
        {"older, updates and BIOS, BIOS", false, 0x03, "BIOS", "", 0},
        {"older, BMC package needs bits 2 and 3: both", false, 0x0D, "FRMW", kBmcCategory, 0},
        {"older, BMC package, bit 3 clear", false, 0x05, "FRMW", kBmcCategory, 173},
        {"older, BMC package, bit 2 clear", false, 0x09, "FRMW", kBmcCategory, 173},
        {"older, other category ignores bits 2 and 3", false, 0x01, "FRMW", "Network", 0},
        {"older, category match is exact", false, 0x01, "FRMW", "havrik with tessel controller", 0},
        {"older, BIOS type match is exact", false, 0x01, "bios", "", 0},
        // TierF and newer: Redfish bits with the Havrik (4) and ready (5) bits.
        {"TierF, not a Havrik: no policy", true, 0x0F, "BIOS", "", 0},
        {"TierF, not a Havrik, nothing allowed: no policy", true, 0x00, "BIOS", "", 0},
        {"TierF, Havrik not ready", true, 0x10, "BIOS", "", 16},
        {"TierF, Havrik not ready, other bits", true, 0x1F, "BIOS", "", 31},
        {"TierF, Havrik ready, updates but no BIOS, BIOS", true, 0x31, "BIOS", "", 173},
        {"TierF, Havrik ready, nothing allowed", true, 0x30, "FRMW", "", 173},
        {"TierF, Havrik ready, all allowed, BMC package", true, 0x3F, "FRMW", kBmcCategory, 0},
        {"TierF, Havrik ready, no TS bit, BMC package", true, 0x37, "FRMW", kBmcCategory, 173},
    };
    for (const Case& c : cases) {
        // The bits go only to the source that generation reads, and the other source holds 0xFF;
        // the read counters below check that the wrong source is never asked.
        g_bmc = FakeBmc{c.tierf, c.tierf ? c.bits : 0xFFu, c.tierf ? 0xFFu : c.bits};
        package(c.component_type, c.category);
        const std::uint8_t result = validate_pm_data_from(fake_sources());
        EXPECT_EQ(result, c.expected) << c.name;
        // Each server generation asks exactly its own source, once.
        EXPECT_EQ(g_bmc.redfish_reads, c.tierf ? 1 : 0) << c.name;
        EXPECT_EQ(g_bmc.ipmi_reads, c.tierf ? 0 : 1) << c.name;
    }
}

TEST_F(PmPolicyTest, NotReadyResultsAreTheOnlyOnesWithHavrikBitWithoutReadyBit) {
    EXPECT_FALSE(pm_result_is_havrik_not_ready(kPmAllowed));
    EXPECT_FALSE(pm_result_is_havrik_not_ready(kPmRefused));
    EXPECT_FALSE(pm_result_is_havrik_not_ready(kPmPackageUnreadable));
    // Every value from 16 to 31 has bit 4 set and bit 5 clear.
    for (std::uint32_t value = 16; value <= 31; ++value) {
        EXPECT_TRUE(pm_result_is_havrik_not_ready(value)) << value;
    }
}

TEST_F(PmPolicyTest, UnreadablePackageDescriptionOnlyMattersWhenUpdatesAreAllowed) {
    // No package.xml in the working folder.
    g_bmc = FakeBmc{false, 0, 0x01};
    // Updates allowed but no package.xml present gives kPmPackageUnreadable, whereas with nothing
    // allowed the refusal comes first.
    EXPECT_EQ(validate_pm_data_from(fake_sources()), kPmPackageUnreadable);
    g_bmc = FakeBmc{false, 0, 0x00};
    EXPECT_EQ(validate_pm_data_from(fake_sources()), kPmRefused);
    // A Havrik that is not ready is reported before the package description is looked at.
    g_bmc = FakeBmc{true, 0x10, 0};
    EXPECT_EQ(validate_pm_data_from(fake_sources()), 16);
    // Plain text that the package reader cannot decode, so a ready Havrik (0x31) with updates
    // allowed reports the package as unreadable.
    write("package.xml", "not UTF-16 at all");
    g_bmc = FakeBmc{true, 0x31, 0};
    EXPECT_EQ(validate_pm_data_from(fake_sources()), kPmPackageUnreadable);
}

TEST(PmPolicyRealSources, AskTheLockdownManagerAndTheRedfishLibrary) {
    const PmPermissionSources real = real_pm_permission_sources();
    // Two sources are compared as function addresses; the Redfish one is called and only its value
    // checked against a direct call.
    EXPECT_EQ(real.is_tierf_or_higher, &get_is_system_tierf_or_higher);
    EXPECT_EQ(real.ipmi_permissions, &get_pm_allow_flags);
    EXPECT_EQ(real.redfish_permissions(), GetBMCUpdatePermissions());
}

}  // namespace
}  // namespace vk
