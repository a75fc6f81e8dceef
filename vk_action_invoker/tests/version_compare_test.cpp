#include "vk_action_invoker/version_compare.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vk {
namespace {

struct VersionCase {
    std::string current;
    std::string next;
    std::int8_t expected;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << "'" << c.current << "' vs '" << c.next << "'"; }

class VersionCompareTest : public ::testing::TestWithParam<VersionCase> {};

TEST(VersionCompare, EqualityIsByteEqualityInBothDirections) {
    EXPECT_EQ(version_compare("1.0", "1.0.0"), kVersionLess);
    EXPECT_EQ(version_compare("1.0.0", "1.0"), kVersionLess);
    EXPECT_EQ(version_compare("1.0", "1.0"), kVersionEqual);
}

TEST_P(VersionCompareTest, OrdersTheTwoTexts) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(version_compare(c.current, c.next), c.expected) << "current '" << c.current << "' new '" << c.next << "'";
}

const std::string kTwentyNines(20, '9');

INSTANTIATE_TEST_SUITE_P(
    Rules, VersionCompareTest,
    ::testing::Values(
        // Equal only for byte-equal texts.
        VersionCase{"1.2.3", "1.2.3", kVersionEqual}, VersionCase{"", "", kVersionEqual},
        // Numeric parts compare as numbers.
        VersionCase{"1.2", "1.10", kVersionGreater}, VersionCase{"1.10", "1.9", kVersionLess},
        VersionCase{"2.0", "10.0", kVersionGreater},
        // Other parts compare as bytes.
        VersionCase{"A00", "A01", kVersionGreater}, VersionCase{"1.2a", "1.10", kVersionLess},
        VersionCase{"1.2", "1.2a", kVersionGreater}, VersionCase{"\xC3\xA9", "z", kVersionLess},
        // Parts that are all equal but texts that differ give Less.
        VersionCase{"1.0", "1.0.0", kVersionLess}, VersionCase{"1.0.0", "1.0", kVersionLess},
        VersionCase{"01", "1", kVersionLess}, VersionCase{"1-2", "1_2", kVersionLess},
        VersionCase{"1..2", "1.0.2", kVersionLess}, VersionCase{"2.0.", "2.0", kVersionLess},
        // Empty text has no parts and is padded with a zero part.
        VersionCase{"", "1", kVersionGreater}, VersionCase{"1", "", kVersionLess}, VersionCase{".", "0", kVersionLess},
        // Unreadable numbers count as 0.
        VersionCase{kTwentyNines, "1", kVersionGreater},
        VersionCase{"9223372036854775807", "9223372036854775808", kVersionLess},
        // A sign is a separator, never part of a number.
        VersionCase{"-1", "0", kVersionLess}, VersionCase{"+1", "1", kVersionGreater},
        // Unicode number characters make a part numeric, but read as 0.
        VersionCase{"\xD9\xA1", "0", kVersionLess},      // ARABIC-INDIC DIGIT ONE against 0: both 0
        VersionCase{"\xD9\xA1", "1", kVersionGreater},   // reads as 0 < 1
        VersionCase{"1\xC2\xB2", "a", kVersionGreater},  // superscript two: numeric part, "a" is not
        // Realistic firmware versions.
        VersionCase{"22.00.6", "22.5.7", kVersionGreater}, VersionCase{"A12", "A09", kVersionLess},
        VersionCase{"2.19.1", "2.19.1-1", kVersionGreater}, VersionCase{"1.5.0_beta", "1.5.0_rc", kVersionGreater}));

}  // namespace
}  // namespace vk
