#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vk_logger/logger.h"

namespace vk {
namespace {

// A log line takes the console's types only: a plain string, a run-time character pointer or a
// character from outside does not compile as an argument, nor as a whole line or a raw write.
template <typename... Args>
concept Loggable = requires(const Args&... args) { VK_LOG(AllLogs, "{}", args...); };
template <typename T>
concept LineOfItsOwn = requires(const T& text) { log_message(text, LogTarget::AllLogs, "", 0); };
template <typename T>
concept RawWrite = requires(const T& text) { write_package_log_raw(text); };

static_assert(!Loggable<std::string>);
static_assert(!Loggable<std::string_view>);
static_assert(!Loggable<const char*>);
static_assert(!Loggable<char*>);
static_assert(!Loggable<char>);
static_assert(!Loggable<int, std::string>);
static_assert(!LineOfItsOwn<std::string>);
// (A run-time std::string_view or character pointer reaches a whole line only through OwnText,
// whose constructors run at compile time: such a call does not compile either, though a
// requires-expression, which evaluates nothing, cannot tell.)
static_assert(!RawWrite<std::string>);
static_assert(!RawWrite<std::string_view>);
static_assert(Loggable<PackageText>);
static_assert(Loggable<PackageLines>);
static_assert(Loggable<ConsoleText>);
static_assert(Loggable<OwnText>);
static_assert(Loggable<SystemError>);
static_assert(Loggable<int, std::uint8_t, double, bool>);
static_assert(LineOfItsOwn<ConsoleText>);
static_assert(RawWrite<ConsoleText>);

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
