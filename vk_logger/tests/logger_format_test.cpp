#include <gtest/gtest.h>

#include "vk_logger/logger.h"

namespace vk {
namespace {

TEST(LoggerFormat, LocationIsRightAlignedBaseNameAndLine) {
    EXPECT_EQ(format_location("/src/front/launcher.cpp", 42), "             launcher.cpp:    42: ");
    std::string long_name = "a_source_file_name_longer_than_25.cpp";
    EXPECT_EQ(format_location(("/x/" + long_name).c_str(), 123456), long_name + ": 123456: ");
}

TEST(LoggerFormat, NothingIsWrittenOrReadBeforeSetUp) {
    EXPECT_FALSE(logger_exists());
    VK_LOG(AllLogs, "dropped {}", 1);
    set_temp_dir("/tmp/x");
    EXPECT_EQ(get_temp_dir(), "");
    EXPECT_EQ(get_package_name(), "");
    EXPECT_TRUE(get_framework_rollback_ok());
}

}  // namespace
}  // namespace vk
