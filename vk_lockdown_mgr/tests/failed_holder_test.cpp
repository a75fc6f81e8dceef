// A holder of PM_STATIC_STRUCT that fails inside leaves the lock marked: later holders are
// told, the record is not used and no text is changed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "scripted_bmc.h"
#include "vk_lockdown_mgr/pm_module.h"

namespace {

using rvkipmi::test::ScriptedBmc;

TEST(FailedHolder, LaterHoldersAreToldAndTextsStayUnchanged) {
    ScriptedBmc bmc;
    { vk::PmStaticGuard ordinary = vk::lock_pm_static_struct(); }
    EXPECT_FALSE(vk::lock_pm_static_struct().poisoned());
    std::thread holder([] {
        try {
            vk::PmStaticGuard guard = vk::lock_pm_static_struct();
            guard.record().branding_type = vk::SEBrandingType::SEBTStringRebrand;
            throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {}
    });
    holder.join();
    EXPECT_TRUE(vk::lock_pm_static_struct().poisoned());
    std::string text = "Orvane Ironwing";
    vk::get_brand_details(text);
    EXPECT_EQ(text, "Orvane Ironwing");
    EXPECT_EQ(bmc.starts, 0);
    EXPECT_TRUE(vk::lock_pm_static_struct().poisoned());
}

}  // namespace
