// The simulator's scenario reader and its choice of answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace vk::bmc_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parses text the test expects to be valid. A failure is reported with the parser's own message,
// and an empty Scenario is returned so the test carries on and fails on its own checks instead of
// crashing.
Scenario parse(const std::string& text) {
    std::string error;
    auto scenario = parse_scenario(text, error);
    EXPECT_TRUE(scenario.has_value()) << error;
    return scenario.value_or(Scenario{});
}

// One invalid scenario line, paired with the fragment of error text it must produce.
struct BadLine {
    const char* text;
    const char* error;
};

class ScenarioErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScenarioErrors, NameTheLineAndTheFault) {
    std::string error;
    EXPECT_FALSE(parse_scenario(std::string("# first\n") + GetParam().text + "\n", error).has_value());
    EXPECT_THAT(error, HasSubstr(std::string("line 2: ") + GetParam().error));
}

// Cases are named line0, line1 and so on by their index, because gtest parameter names must be
// alphanumeric and these texts contain spaces, commas and dots.
INSTANTIATE_TEST_SUITE_P(Scenario, ScenarioErrors,
                         ::testing::Values(BadLine{"on 06 reply 00", "a pattern needs netfn and cmd"},
                                           BadLine{"on 06 01 00", "no reply"},
                                           BadLine{"on 06 01 reply", "an answer is empty"},
                                           BadLine{"on 06 01 reply 00,, 01", "an answer is empty"},
                                           BadLine{"on 06 01 reply 00 1g", "not a byte: 1g"},
                                           BadLine{"on 06 x1 reply 00", "not a pattern byte: x1"},
                                           BadLine{"on 06 01 ... 02 reply 00", "... ends a pattern"},
                                           BadLine{"on 06 01 reply delay soon 00", "delay needs milliseconds"},
                                           BadLine{"on 06 01 reply none 00", "nothing may follow none"},
                                           BadLine{"on 06 01 reply long", "long needs one positive number"},
                                           BadLine{"on 06 01 reply fail 0", "fail needs one positive number"},
                                           BadLine{"reply 00", "unknown line"}, BadLine{"device", "unknown line"}),
                         [](const auto& info) { return "line" + std::to_string(info.index); });

// With no device lines the list is just /dev/ipmi0. Explicit device lines replace that default and
// keep their order, and "device none" leaves the list empty.
TEST(Scenario, DevicesDefaultToIpmi0AndCanBeNone) {
    EXPECT_THAT(parse("").devices, ElementsAre("/dev/ipmi0"));
    EXPECT_THAT(parse("device /dev/ipmi/0\ndevice /dev/ipmidev/0\n").devices,
                ElementsAre("/dev/ipmi/0", "/dev/ipmidev/0"));
    EXPECT_TRUE(parse("device none\n").devices.empty());
}

TEST(Scenario, AnswersCarryEveryKind) {
    // One rule with five comma-separated answers. "stale" and "delay" apply only to the byte
    // answer they precede, which is why answers[4] has stale_first false.
    Scenario s = parse("on 06 01 reply stale delay 250.5 00 11 22, none, fail 5, long 300, c0\n");
    ASSERT_EQ(s.rules.size(), 1u);
    const auto& answers = s.rules[0].answers;
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].kind, AnswerKind::Bytes);
    EXPECT_TRUE(answers[0].stale_first);
    EXPECT_DOUBLE_EQ(answers[0].delay_ms, 250.5);
    EXPECT_THAT(answers[0].bytes, ElementsAre(0x00, 0x11, 0x22));
    EXPECT_EQ(answers[1].kind, AnswerKind::None);
    EXPECT_EQ(answers[2].kind, AnswerKind::SendFails);
    EXPECT_EQ(answers[2].error, 5);
    EXPECT_EQ(answers[3].kind, AnswerKind::OverLong);
    EXPECT_EQ(answers[3].length, 300u);
    EXPECT_THAT(answers[4].bytes, ElementsAre(0xc0));
    EXPECT_FALSE(answers[4].stale_first);
}

// The Scenario is taken by non-const reference because repeated requests to one rule step through
// its answers, as the next test shows.
std::vector<std::uint8_t> first_bytes(Scenario& s, const std::vector<std::uint8_t>& request) {
    return answer_request(s, request).bytes;
}

TEST(Scenario, FirstMatchingRuleAnswersAndItsLastAnswerRepeats) {
    // Rules are tried top to bottom. "*" matches any single byte, and "..." lets any number of
    // further bytes follow. Without "..." the request length must match exactly, so {30 0c 09 01}
    // skips the second rule and falls through to the third.
    Scenario s = parse(
        "on 30 0c 01 ... reply 01\n"
        "on 30 0c * reply 02, 03\n"
        "on * * ... reply 04\n");
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x01}), ElementsAre(0x01));
    // The trailing ff ee are absorbed by the first rule's "...".
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x01, 0xff, 0xee}), ElementsAre(0x01));
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x09}), ElementsAre(0x02));
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x09}), ElementsAre(0x03));
    // Once the second rule's answers are used up (02, then 03), its last answer keeps being given.
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x09}), ElementsAre(0x03));
    EXPECT_THAT(first_bytes(s, {0x30, 0x0c, 0x09, 0x01}), ElementsAre(0x04));
    EXPECT_THAT(first_bytes(s, {0x06, 0x01}), ElementsAre(0x04));
}

TEST(Scenario, UnmatchedRequestIsAnInvalidCommand) {
    Scenario s = parse("on 06 01 reply 00\n");
    // The extra 00 defeats the exact-length pattern, so the request is unmatched and the answer is
    // the single completion code c1.
    EXPECT_THAT(first_bytes(s, {0x06, 0x01, 0x00}), ElementsAre(0xc1));
    EXPECT_THAT(first_bytes(s, {0x06, 0x02}), ElementsAre(0xc1));
}

}  // namespace
}  // namespace vk::bmc_sim
