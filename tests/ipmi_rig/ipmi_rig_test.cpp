// The IPMI rig seen from a driver client: the probe program runs in the sandbox under the
// shim, against the simulator, for each kind of answer a scenario can give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A rule matches netfn, cmd and an optional data pattern ("01 ..." is data starting with 01, "*"
// is exactly one byte), and a request no rule matches gets completion code c1, as the
// data-patterns case shows for 30 0c 07 08 and for 30 0c with no data; delays in milliseconds are
// set against the probe's 20 s wait.
const char* const kScenario = R"(# one rule per kind of answer
device /dev/ipmi0
on 06 01 reply 00 20 81 03
on 06 02 reply c0, c0, 00 01     # busy twice, then the last answer for good
on 30 0c 01 ... reply 00 aa      # data 01 and anything after it
on 30 0c * reply 00 bb           # any one data byte
on 30 20 reply delay 10000 00 0a # inside the first 20 s wait
on 30 21 reply delay 30000 00 0b # after the first wait ran out
on 30 22 reply stale 00 0c
on 30 23 reply none
on 30 24 reply long 300
on 30 25 reply fail 16
)";

// Splits on '\n' only; a trailing newline adds no empty entry, an unterminated last piece is kept,
// and "a\n\nb" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n')
            lines.push_back(line), line.clear();
        else
            line += c;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Cases that race a delayed answer against a wait use a slower clock, so a busy machine cannot
// turn the order around.
constexpr double kRaceTimeScale = 0.01;

// A null scenario leaves the run with no simulated device; the exit code is checked with EXPECT,
// so the result still comes back for the caller's checks when the probe fails.
SandboxResult probe(const std::string& name, const std::vector<std::string>& steps, const char* scenario = kScenario,
                    double time_scale = Sandbox::kDefaultTimeScale) {
    Sandbox sandbox(name);
    // The time scale must be set before run.
    sandbox.time_scale(time_scale);
    if (scenario != nullptr) sandbox.bmc_scenario(scenario);
    std::vector<std::string> command{VK_IPMI_PROBE};
    command.insert(command.end(), steps.begin(), steps.end());
    SandboxResult result = sandbox.run(command);
    EXPECT_EQ(result.exit_code, 0) << result.file("stderr");
    return result;
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> output;    // the probe's lines after "open /dev/ipmi0"
    std::vector<std::string> requests;  // the journal's request lines
    // Only the cases that race a delayed answer against a wait pass kRaceTimeScale.
    double time_scale = Sandbox::kDefaultTimeScale;
};

class AnswerKinds : public ::testing::TestWithParam<AnswerCase> {};

// Every case opens first, and the scenario's only device is /dev/ipmi0, the probe's first path, so
// each expected output begins with that open.
TEST_P(AnswerKinds, ReachTheProgramAsADriverWouldGiveThem) {
    const AnswerCase& c = GetParam();
    std::vector<std::string> steps{"open"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    SandboxResult r = probe(std::string("ipmi-rig-") + c.name, steps, kScenario, c.time_scale);
    std::vector<std::string> expected{"open /dev/ipmi0"};
    expected.insert(expected.end(), c.output.begin(), c.output.end());
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAreArray(expected));
    // A journal request line reads "request DEVICE MSGID NETFN CMD DATA", where DEVICE counts
    // opens from 1 and MSGID is the probe's id from 0.
    EXPECT_THAT(lines_starting(r.bmc_journal(), "request "), ElementsAreArray(c.requests));
}

// Answers carry the request netfn plus one (06 to 07, 30 to 31); "c0, c0, 00 01" answers c0 twice
// and then 00 01 for every later send; a 30000 delay outlasts the first wait, so one timeout comes
// before the answer; "none" uses up all five default attempts; the 300-byte answer overruns the
// 253-byte buffer; and a failed send still reaches the journal.
INSTANTIATE_TEST_SUITE_P(
    Rig, AnswerKinds,
    ::testing::Values(
        AnswerCase{
            "completion-and-data", {"send:06:01"}, {"send 0 ok", "answer 0 07 01 00 20 81 03"}, {"request 1 0 06 01"}},
        AnswerCase{"sequence-last-repeats",
                   {"send:06:02", "send:06:02", "send:06:02", "send:06:02"},
                   {"send 0 ok", "answer 0 07 02 c0", "send 1 ok", "answer 1 07 02 c0", "send 2 ok",
                    "answer 2 07 02 00 01", "send 3 ok", "answer 3 07 02 00 01"},
                   {"request 1 0 06 02", "request 1 1 06 02", "request 1 2 06 02", "request 1 3 06 02"}},
        AnswerCase{
            "data-patterns",
            {"send:30:0c:01:02:03", "send:30:0c:07", "send:30:0c:07:08", "send:30:0c"},
            {"send 0 ok", "answer 0 31 0c 00 aa", "send 1 ok", "answer 1 31 0c 00 bb", "send 2 ok", "answer 2 31 0c c1",
             "send 3 ok", "answer 3 31 0c c1"},
            {"request 1 0 30 0c 01 02 03", "request 1 1 30 0c 07", "request 1 2 30 0c 07 08", "request 1 3 30 0c"}},
        AnswerCase{
            "no-rule-invalid-command", {"send:0a:10:01"}, {"send 0 ok", "answer 0 0b 10 c1"}, {"request 1 0 0a 10 01"}},
        AnswerCase{"delay-within-wait",
                   {"send:30:20"},
                   {"send 0 ok", "answer 0 31 20 00 0a"},
                   {"request 1 0 30 20"},
                   kRaceTimeScale},
        AnswerCase{"delay-beyond-wait",
                   {"send:30:21"},
                   {"send 0 ok", "wait timeout", "answer 0 31 21 00 0b"},
                   {"request 1 0 30 21"},
                   kRaceTimeScale},
        AnswerCase{"stale-id-first",
                   {"send:30:22"},
                   {"send 0 ok", "stale 1000", "answer 0 31 22 00 0c"},
                   {"request 1 0 30 22"}},
        AnswerCase{
            "no-answer",
            {"send:30:23"},
            {"send 0 ok", "wait timeout", "wait timeout", "wait timeout", "wait timeout", "wait timeout", "no answer"},
            {"request 1 0 30 23"}},
        AnswerCase{"no-answer-poll",
                   {"use-poll", "attempts:2", "send:30:23"},
                   {"send 0 ok", "wait timeout", "wait timeout", "no answer"},
                   {"request 1 0 30 23"}},
        AnswerCase{"over-long", {"send:30:24"}, {"send 0 ok", "overrun 0 31 24 253"}, {"request 1 0 30 24"}},
        AnswerCase{"send-fails", {"send:30:25"}, {"send 0 errno 16"}, {"request 1 0 30 25"}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "delay-within-wait" becomes
        // "delay_within_wait".
        std::string name = info.param.name;
        for (char& ch : name) ch = ch == '-' ? '_' : ch;
        return name;
    });

// 30 21 is answered after one full wait, giving two waits before the receive; attempts:1 then
// limits 30 23 to a single wait; each wait is recorded as 20000.060 ms, the select timeout of 20 s
// and 60 µs.
TEST(IpmiRig, ShimRecordsOpensSendsReceivesWaitsAndCloses) {
    SandboxResult r = probe("ipmi-rig-record", {"open", "send:30:21", "attempts:1", "send:30:23", "close"}, kScenario,
                            kRaceTimeScale);
    const std::vector<std::string> record = r.shim_record();
    ASSERT_EQ(lines_starting(record, "open ").size(), 1u);
    // The fd number is whatever follows the path on the open line, so the expectations do not
    // depend on which descriptor the kernel hands out.
    const std::string fd = lines_starting(record, "open ")[0].substr(std::string("open /dev/ipmi0 ").size());
    EXPECT_THAT(record, ElementsAre("open /dev/ipmi0 " + fd, "send " + fd + " 0 30 21 ok", "wait " + fd + " 20000.060",
                                    "wait " + fd + " 20000.060", "receive " + fd + " 0 31 21 ok 2 bytes",
                                    "send " + fd + " 1 30 23 ok", "wait " + fd + " 20000.060", "close " + fd));
    // The journal numbers the device by open count, 1, not by the shim's fd.
    EXPECT_THAT(r.bmc_journal(), ElementsAre(::testing::StartsWith("open 1 /dev/ipmi0 "), "request 1 0 30 21",
                                             "request 1 1 30 23", "close 1"));
}

TEST(IpmiRig, OpensFallThroughToThePathThatExists) {
    // Only /dev/ipmi/0 exists, so the first path fails with ENOENT and the probe falls through;
    // "close 0" is close's return value.
    SandboxResult r = probe("ipmi-rig-second-path", {"open", "close"}, "device /dev/ipmi/0\n");
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAre("open /dev/ipmi/0", "close 0"));
    EXPECT_THAT(lines_starting(r.shim_record(), "open "),
                ElementsAre("open /dev/ipmi0 ENOENT", ::testing::StartsWith("open /dev/ipmi/0 ")));
    EXPECT_THAT(r.bmc_journal(), ElementsAre(::testing::StartsWith("absent /dev/ipmi0 "),
                                             ::testing::StartsWith("open 1 /dev/ipmi/0 "), "close 1"));
}

// The second open replaces probe.fd without closing the first, and message ids keep counting, so
// the second device sees id 1.
TEST(IpmiRig, TwoOpensAreTwoDevices) {
    SandboxResult r = probe("ipmi-rig-two-devices", {"open", "send:06:01", "open", "send:06:01"});
    EXPECT_THAT(lines_starting(r.bmc_journal(), "open "),
                ElementsAre(::testing::StartsWith("open 1 /dev/ipmi0 "), ::testing::StartsWith("open 2 /dev/ipmi0 ")));
    EXPECT_THAT(lines_starting(r.bmc_journal(), "request "), ElementsAre("request 1 0 06 01", "request 2 1 06 01"));
    // The program exited without closing: the simulator sees both go, the shim saw no close.
    EXPECT_THAT(lines_starting(r.bmc_journal(), "close "), ::testing::UnorderedElementsAre("close 1", "close 2"));
    EXPECT_THAT(lines_starting(r.shim_record(), "close "), IsEmpty());
}

TEST(IpmiRig, ADeviceClosedBehindTheShimsBackIsForgottenWhenItsNumberReturns) {
    // close_range bypasses the shim's close hook, and /dev/null is then expected to reuse the
    // freed number: the shim drops its stale entry, the send reaches /dev/null and fails with
    // ENOTTY, and no request reaches the simulator.
    SandboxResult r = probe("ipmi-rig-stale-entry", {"open", "close-range", "open:/dev/null", "send:06:01"});
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAre("open /dev/ipmi0", "close-range 0", "open /dev/null",
                                                     "send 0 errno " + std::to_string(ENOTTY)));
    EXPECT_THAT(lines_starting(r.shim_record(), "stale "), ::testing::SizeIs(1));
    EXPECT_THAT(lines_starting(r.bmc_journal(), "request "), IsEmpty());
}

TEST(IpmiRig, DefaultRunHasNoDeviceAndAFakeLsmod) {
    // With no scenario all three paths fail with ENOENT, the probe prints errno 2 from the last,
    // and no journal file is made.
    SandboxResult r = probe("ipmi-rig-default", {"open"}, nullptr);
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAre("open none errno 2"));
    EXPECT_THAT(r.shim_record(),
                ElementsAre("open /dev/ipmi0 ENOENT", "open /dev/ipmi/0 ENOENT", "open /dev/ipmidev/0 ENOENT"));
    EXPECT_FALSE(r.has("ipmi/bmc_sim.journal"));

    // The fake lsmod prints a header and the listed modules; grep counts 0 for ipmi_si since it is
    // not listed, and both lsmod runs are recorded.
    Sandbox listing("ipmi-rig-lsmod");
    SandboxResult modules =
        listing.lsmod_modules({"ipmi_devintf", "usbnet"}).run({"/bin/sh", "-c", "lsmod; lsmod | grep -c ipmi_si"});
    EXPECT_THAT(lines_of(modules.stdout_text),
                ElementsAre(::testing::StartsWith("Module "), ::testing::StartsWith("ipmi_devintf "),
                            ::testing::StartsWith("usbnet "), "0"));
    EXPECT_EQ(modules.fake_calls("lsmod").size(), 2u);
}

// The shim records each sleep at its requested length in milliseconds (1500 and 60000), while the
// run's own elapsed time stays under 30 s.
TEST(IpmiRig, SleepsAreScaledAndRecordedAsAsked) {
    const auto start = std::chrono::steady_clock::now();
    SandboxResult r = probe("ipmi-rig-sleeps", {"sleep:1500", "sleep-s:60"}, nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(r.shim_record(), ElementsAre("sleep 1500", "sleep 60000"));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// An empty LD_PRELOAD in the child shows the shim is not passed on to programs the probe starts.
TEST(IpmiRig, ChildrenDoNotLoadTheShim) {
    SandboxResult r = probe("ipmi-rig-child", {"child"}, nullptr);
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAre("child preload []"));
}

// What the fuzz targets' isolation test relies on: asked to, the shim records every open of a
// device file, also one that fails, and no open of anything else.
TEST(IpmiRig, DeviceOpensAreRecordedWhenAsked) {
    // Covers a device, a regular file and a missing device path: only the two device paths are
    // recorded, the failed open with its errno.
    const std::vector<std::string> command{"/bin/sh", "-c",
                                           "true < /dev/zero; true < /etc/passwd; true < /dev/vk-rig-missing; exit 0"};
    Sandbox asked("ipmi-rig-device-opens");
    EXPECT_THAT(asked.record_device_opens().run(command).shim_record(),
                ElementsAre("device-open /dev/zero", "device-open /dev/vk-rig-missing errno 2"));
    Sandbox plain("ipmi-rig-device-opens-off");
    // Without record_device_opens the same command leaves the record empty.
    EXPECT_THAT(plain.run(command).shim_record(), IsEmpty());
}

TEST(IpmiRig, WithoutTheRigTheProgramRunsPlain) {
    Sandbox sandbox("ipmi-rig-off");
    // Without the rig there is neither a shim record nor a fake lsmod.
    SandboxResult r = sandbox.without_ipmi_rig().run({VK_IPMI_PROBE, "sleep:1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.has("ipmi/shim.record"));
    EXPECT_FALSE(r.has("fakes/lsmod"));
}

TEST(IpmiRig, AFixtureOnAnOverlayLeavesTheHostAlone) {
    const std::string marker = "/etc/vk-rig-overlay-probe";
    // Checked first, so a marker left on the host cannot make the last check pass.
    ASSERT_FALSE(std::filesystem::exists(marker));
    Sandbox sandbox("ipmi-rig-overlay");
    write_text(sandbox.work() / "release.txt", "ESXi 7\n");
    SandboxResult r =
        sandbox.overlay("/etc").fixture((sandbox.work() / "release.txt").string(), marker).run({"/bin/cat", marker});
    EXPECT_EQ(r.stdout_text, "ESXi 7\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// "on 06 reply 00" gives netfn without cmd; run throws a runtime_error naming the line and the
// reason, and a run that returns fails the test.
TEST(IpmiRig, ABadScenarioStopsTheRigWithItsReason) {
    Sandbox sandbox("ipmi-rig-bad-scenario");
    sandbox.bmc_scenario("on 06 reply 00\n");
    try {
        sandbox.run({VK_IPMI_PROBE});
        FAIL() << "the rig ran with a bad scenario";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("line 1: a pattern needs netfn and cmd"));
    }
}

}  // namespace
}  // namespace vk::test
