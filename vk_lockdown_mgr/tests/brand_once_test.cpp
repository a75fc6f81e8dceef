// get_brand_details over one process: a failed start leaves the record unfilled, the first
// successful fill is the only one, and the one-shot services start and release the library.
#include <gtest/gtest.h>

#include <string>

#include "scripted_bmc.h"
#include "vk_lockdown_mgr/pm_module.h"

namespace {

using rvkipmi::test::Answer;
using rvkipmi::test::ScriptedBmc;

TEST(BrandOnce, FilledOnceThenOnlyApplied) {
    ScriptedBmc bmc;
    // This single answer serves every 30 A9 request. Its data byte 2 of 2 selects string rebrand.
    bmc.answer(0x30, 0xA9, Answer{0, 0x00, {0x00, 0x00, 0x02, 'X'}});
    std::string text = "Orvane Ironwing";

    // A nonzero start status makes the library start fail. No request goes out, the text stays as
    // it was, and the record stays uninitialized, so the next call tries again.
    bmc.start_status(257);
    vk::get_brand_details(text);
    EXPECT_EQ(text, "Orvane Ironwing");
    EXPECT_TRUE(bmc.requests.empty());
    EXPECT_FALSE(vk::lock_pm_static_struct().info().is_initialized);

    bmc.start_status(0);
    vk::get_brand_details(text);
    // Both calls count as starts, including the one that failed.
    EXPECT_EQ(bmc.starts, 2);
    EXPECT_FALSE(bmc.requests.empty());
    {
        vk::PmStaticGuard guard = vk::lock_pm_static_struct();
        EXPECT_FALSE(guard.poisoned());
        EXPECT_TRUE(guard.info().is_initialized);
        EXPECT_EQ(guard.info().branding_type, vk::SEBrandingType::SEBTStringRebrand);
        // The manufacturer comes from the host's SMBIOS (plain text on test hosts).
        const std::string& manufacturer = guard.info().manufacturer_name;
        // A manufacturer that begins with the maker's own name would leave the text unchanged, so
        // the check is made only otherwise. In that case "Orvane" becomes the manufacturer and
        // "Ironwing" vanishes, leaving its preceding blank.
        if (manufacturer.rfind("Orvane", 0) != 0) {
            EXPECT_EQ(text, manufacturer + " ");
        }
    }

    const std::size_t sent = bmc.requests.size();
    std::string second = "Ironwing";
    vk::get_brand_details(second);
    // Once filled, the record is only applied: "Ironwing" is removed without any new start or
    // request.
    EXPECT_EQ(second, "");
    EXPECT_EQ(bmc.requests.size(), sent);
    EXPECT_EQ(bmc.starts, 2);
}

TEST(BrandOnce, OneShotServices) {
    ScriptedBmc bmc;
    bmc.answer(0x30, 0xBD, Answer{0, 0x00, {0, 0, 0, 0, 0, 0x71}});
    bmc.answer(0x06, 0x02, Answer{0, 0xC1, {}});
    EXPECT_TRUE(vk::get_is_system_tierf_or_higher());
    EXPECT_FALSE(vk::send_bmc_reset_cmd());
    bmc.answer(0x06, 0x02, Answer{0, 0x00, {}});
    EXPECT_TRUE(vk::send_bmc_reset_cmd());
    // Each of the three calls starts the library on its own, one start per call.
    EXPECT_EQ(bmc.starts, 3);
    bmc.start_status(1);
    EXPECT_FALSE(vk::get_is_system_tierf_or_higher());
    EXPECT_FALSE(vk::send_bmc_reset_cmd());
    // With the start failing, neither call sends anything, so only the three requests from before
    // are counted.
    EXPECT_EQ(bmc.requests.size(), 3u);

    bmc.start_status(0);
    bmc.answer(0x30, 0xA9, Answer{0, 0x00, {0x00, 0x00, 'D', 'e', 'f'}});
    std::string field = "kept";
    vk::fetch_default_product_name(field);
    EXPECT_EQ(field, "Def");
    // A failing completion code leaves the field as it was, so "Def" from the previous fetch
    // remains.
    bmc.answer(0x30, 0xA9, Answer{0, 0xC1, {}});
    vk::fetch_default_product_name(field);
    EXPECT_EQ(field, "Def");
}

}  // namespace
