// The IPMI library through the shim and the BMC simulator: the probe driver calls the flat
// entries and the facade in the sandbox; the shim's record and the simulator's journal show
// what reached the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Keeps the library's two logs of the working folder.
constexpr char kKeepLogs[] = "cp rvkipmi.log rvkipmi_internal.log \"$VK_SANDBOX_WORK\"/ 2>/dev/null || true";

struct ProbeRun {
    SandboxResult result;
    std::vector<std::string> output;
    std::vector<std::string> requests;  // the journal's request lines
    std::vector<std::string> record;    // the shim's record
};

// Splits only on '\n' and keeps empty lines in the middle, so "a\n\nb" gives {"a", "", "b"}. A
// final newline adds no empty entry, and trailing text without one is kept as the last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Counts whole-line matches only; a line that merely contains the text does not count.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Each search restarts one character past the last match, so overlapping matches count, e.g. "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// The scenario is set and the log copy is posted before configure runs, so configure can add its
// own pre and post steps or override the modules. The command is the probe binary followed by the
// steps. A non-zero exit fails the test and prints the probe's stderr.
ProbeRun probe(const std::string& name, const std::vector<std::string>& steps, const char* scenario,
               const std::function<void(Sandbox&)>& configure = {}) {
    Sandbox sandbox("rvkipmi-" + name);
    if (scenario != nullptr) sandbox.bmc_scenario(scenario);
    sandbox.post(kKeepLogs);
    if (configure) configure(sandbox);
    std::vector<std::string> command{VK_RVKIPMI_PROBE};
    command.insert(command.end(), steps.begin(), steps.end());
    ProbeRun run{sandbox.run(command), {}, {}, {}};
    EXPECT_EQ(run.result.exit_code, 0) << run.result.file("stderr");
    run.output = lines_of(run.result.stdout_text);
    run.requests = lines_starting(run.result.bmc_journal(), "request ");
    run.record = run.result.shim_record();
    return run;
}

// Every device the program opened was closed by it.
void expect_all_closed(const std::vector<std::string>& record) {
    // The descriptor is the text after the last space of each "open /dev/" line. ENOENT lines are
    // failed opens and are skipped; "close " is six characters, so substr(6) is the descriptor.
    // Multisets are used because a descriptor number reused for two opens must show two closes.
    std::multiset<std::string> open_fds;
    for (const std::string& line : lines_starting(record, "open /dev/")) {
        const std::string fd = line.substr(line.rfind(' ') + 1);
        if (fd != "ENOENT") open_fds.insert(fd);
    }
    std::multiset<std::string> closed_fds;
    for (const std::string& line : lines_starting(record, "close ")) closed_fds.insert(line.substr(6));
    EXPECT_EQ(open_fds, closed_fds);
}

// ---- transport ----

struct TransportCase {
    // The case name is used for the sandbox name and, with '-' replaced, for the test name.
    const char* name;
    const char* rule;    // the scenario's answer to 30 BD
    std::string output;  // the probe's raw line
    // sends counts the journal's request lines, pauses_50ms counts exact "sleep 50" lines in the
    // shim record, and waits counts record lines starting "wait ".
    std::size_t sends;
    std::size_t pauses_50ms;
    std::size_t waits;
};

// Without this, gtest prints the parameter as raw bytes; this prints the case name instead.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class Transport : public ::testing::TestWithParam<TransportCase> {};

// The rule is spliced into a one-line scenario, "on 30 bd reply <rule>". Because of debuglog, the
// library writes its logs during the run.
TEST_P(Transport, SendsWaitsAndStatus) {
    const TransportCase& c = GetParam();
    const std::string scenario = std::string("on 30 bd reply ") + c.rule + "\n";
    ProbeRun run = probe(std::string("transport-") + c.name, {"debuglog", "raw:30:bd"}, scenario.c_str());
    EXPECT_THAT(run.output, ElementsAre("debuglog", c.output));
    EXPECT_EQ(run.requests.size(), c.sends);
    EXPECT_EQ(count_of(run.record, "sleep 50"), c.pauses_50ms);
    EXPECT_EQ(lines_starting(run.record, "wait ").size(), c.waits);
}

// Trace of busy-then-done: the first two answers are c0, each followed by a 50 ms pause and a
// resend. The third send gets 00 71, giving 3 sends, 2 pauses, 3 waits and status 0 with len 4. By
// contrast, send-fails records no wait and no pause.
INSTANTIATE_TEST_SUITE_P(Probe, Transport,
                         ::testing::Values(
                             // Busy: sent again after 50 ms, 5 sends in all; the caller sees 0xC0 with status 0.
                             TransportCase{"busy", "c0", "raw 0 cc=c0 len=3 netfn=31", 5, 5, 5},
                             TransportCase{"invalid-command", "c1", "raw 0 cc=c1 len=3 netfn=31", 1, 0, 1},
                             TransportCase{"busy-then-done", "c0, c0, 00 71", "raw 0 cc=00 len=4 netfn=31", 3, 2, 3},
                             TransportCase{"over-long", "long 300", "raw 320 cc=10 len=32 netfn=31", 1, 0, 1},
                             // No answer: five waits of one send, 50 ms after each, no resend.
                             TransportCase{"no-answer", "none", "raw 320 cc=00 len=32 netfn=00", 1, 5, 5},
                             TransportCase{"send-fails", "fail 5", "raw 320 cc=01 len=32 netfn=00", 1, 0, 0}),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so the dashes in case names are replaced.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The stale answer is dropped without a resend or pause: one send, one log line for message id 0,
// and the caller still gets 00 71.
TEST(Probe, StaleAnswerIsSkippedWithOneLine) {
    ProbeRun run = probe("stale", {"debuglog", "facade-init", "raw:30:bd"}, "on 30 bd reply stale 00 71\n");
    EXPECT_THAT(run.output, ElementsAre("debuglog", "facade-init 0", "raw 0 cc=00 len=4 netfn=31"));
    EXPECT_EQ(run.requests.size(), 1u);
    EXPECT_EQ(count_of(run.record, "sleep 50"), 0u);
    const std::string log = run.result.file("rvkipmi_internal.log");
    EXPECT_EQ(occurrences(log, "Mismatch in message id for id number 0"), 1u) << log;
}

// An answer that comes after its request gave up arrives while the next request waits: it is
// skipped for its message id and none of its bytes is read as part of the next answer.
TEST(Probe, LateAnswerLeavesNothingBehind) {
    struct Row {
        const char* name;
        const char* scenario;
        std::vector<std::string> steps;
        std::vector<std::string> output;
    };
    const Row rows[] = {
        // A PM-status answer with data byte 7 set, then a lockdown answer of its completion
        // code alone: the lockdown state is not read (unlocked), not taken from the PM answer.
        {"late-pm-status",
         "on 30 a9 12 ... reply late 00 00 00 03 01 01 01 01 01 01 01 01 01 01\n"
         "on 30 d0 01 29 08 ... reply 00\n",
         {"debuglog", "init", "pm", "lockdown"},
         {"debuglog", "init 1", "pm 0", "lockdown 0 0"}},
        // An over-long answer to the first request is reported with its own message id: the
        // second request skips it and reads its own answer.
        {"late-over-long",
         "on 30 bd reply late long 300\n"
         "on 30 be reply 00 42\n",
         {"debuglog", "facade-init", "raw:30:bd", "raw:30:be"},
         {"debuglog", "facade-init 0", "raw 320 cc=00 len=32 netfn=00", "raw 0 cc=00 len=4 netfn=31"}},
    };
    // Each row expects exactly two sends and one mismatch line for message id 1. So the second
    // request's wait met the first request's late answer once and skipped it.
    for (const Row& row : rows) {
        ProbeRun run = probe(row.name, row.steps, row.scenario);
        EXPECT_THAT(run.output, ElementsAreArray(row.output)) << row.name;
        EXPECT_EQ(run.requests.size(), 2u) << row.name;
        const std::string log = run.result.file("rvkipmi_internal.log");
        EXPECT_EQ(occurrences(log, "Mismatch in message id for id number 1"), 1u) << row.name << "\n" << log;
    }
}

// No scenario is given, so no device exists. The failure is remembered: the second facade-init,
// the raw request and both inits add no opens or sleeps beyond the first 15 opens and 5 pauses.
// Facade calls return 257 while the flat init returns 0, and stderr reports the failure once.
TEST(Probe, NoDeviceFailsOnceAndIsRemembered) {
    ProbeRun run = probe("no-device", {"debuglog", "facade-init", "facade-init", "raw:06:01", "init", "init"}, nullptr);
    EXPECT_THAT(run.output, ElementsAre("debuglog", "facade-init 257", "facade-init 257",
                                        "raw 257 cc=00 len=32 netfn=00", "init 0", "init 0"));
    // 5 passes over the three paths, a 1 s pause after each; nothing after that.
    EXPECT_EQ(lines_starting(run.record, "open /dev/").size(), 15u);
    EXPECT_EQ(count_of(run.record, "sleep 1000"), 5u);
    EXPECT_EQ(lines_starting(run.record, "sleep ").size(), 5u);
    EXPECT_EQ(occurrences(run.result.file("stderr"), "Can't open IPMI device"), 1u);
    const std::string log = run.result.file("rvkipmi_internal.log");
    EXPECT_EQ(occurrences(log, "Can't Open any IPMI Device, retries left : "), 5u);
    EXPECT_GE(occurrences(log, "not trying again"), 3u);
}

// The only open in the record belongs to facade-init. After facade-release, the null block is
// refused with 257 without opening the device again.
TEST(Probe, NullBlock) {
    ProbeRun run = probe("null-block", {"debuglog", "facade-init", "facade-release", "null-block"}, "\n");
    EXPECT_THAT(run.output, ElementsAre("debuglog", "facade-init 0", "facade-release 1", "null-block 257"));
    EXPECT_EQ(lines_starting(run.record, "open ").size(), 1u);
    EXPECT_THAT(run.result.file("rvkipmi_internal.log"), HasSubstr("Invalid parameter passed"));
}

// ---- timing file ----

struct TimingCase {
    // The settings fragment is wrapped in a <Root> element before being written as the timing
    // file.
    const char* name;
    const char* settings;  // inside <Root>
    std::string output;
    std::size_t sends;
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

class TimingFile : public ::testing::TestWithParam<TimingCase> {};

// The probe's timing:5:50 record asks for a retry count of 5. A file in place changes the sends to
// 3, while a misplaced or unparsable file leaves the caller's 5. The first output line is "timing"
// because no debuglog step runs.
TEST_P(TimingFile, DecidesTheSendsOverTheCallersRecord) {
    const TimingCase& c = GetParam();
    const std::string xml = std::string("<Root>") + c.settings + "</Root>";
    ProbeRun run = probe(std::string("timing-") + c.name, {"timing:5:50", "raw:30:bd"}, "on 30 bd reply c0\n",
                         [&](Sandbox& sandbox) {
                             write_text(sandbox.work() / "RVKIPMIConfig.xml", xml);
                             sandbox.pre("cp \"$VK_SANDBOX_WORK/RVKIPMIConfig.xml\" .");
                         });
    EXPECT_THAT(run.output, ElementsAre("timing", c.output));
    EXPECT_EQ(run.requests.size(), c.sends);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, TimingFile,
    ::testing::Values(
        TimingCase{"in-place",
                   R"(<Device name="Default"><Settings name="Default"><RetryCount>3</RetryCount></Settings></Device>)",
                   "raw 0 cc=c0 len=3 netfn=31", 3},
        TimingCase{"misplaced",
                   R"(<Device name="Default"><RetryCount>3</RetryCount><Settings name="Default"/></Device>)",
                   "raw 0 cc=c0 len=3 netfn=31", 5},
        // Not a number: RetryCount 0, so the one send waits for no answer.
        TimingCase{
            "not-a-number",
            R"(<Device name="Default"><Settings name="Default"><RetryCount>abc</RetryCount></Settings></Device>)",
            "raw 320 cc=00 len=32 netfn=00", 1},
        TimingCase{"unparsable", R"(<Device name="Default"><Settings name="Default"><RetryCount>3)",
                   "raw 0 cc=c0 len=3 netfn=31", 5}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// ---- sessions ----

TEST(Probe, TwoThreadsHaveTwoSessionsOnTwoDevices) {
    // The main thread opens and releases one session first. Each of the two threads then sends one
    // request and releases its own session. That gives three opens in the journal and three
    // session creations in the log, and every descriptor must be closed.
    ProbeRun run = probe("two-threads", {"debuglog", "facade-init", "facade-release", "threads:2:06:01"},
                         "on 06 01 reply 00 20\n");
    EXPECT_THAT(run.output, ElementsAre("debuglog", "facade-init 0", "facade-release 1",
                                        "threads [raw 0 cc=00 len=4 netfn=07] [raw 0 cc=00 len=4 netfn=07]"));
    // The main thread's session (opened and released first), then one per thread.
    const std::vector<std::string> opens = lines_starting(run.result.bmc_journal(), "open ");
    ASSERT_EQ(opens.size(), 3u);
    // The text from the last space of each thread's open line must differ between the two threads.
    EXPECT_NE(opens[1].substr(opens[1].rfind(' ')), opens[2].substr(opens[2].rfind(' ')));  // thread ids
    EXPECT_EQ(occurrences(run.result.file("rvkipmi_internal.log"), "Creating session object for session ID = "), 3u);
    expect_all_closed(run.record);
}

// One fixed reply per request pattern. The flat entries read their printed values from these
// replies; the 06 02 request is answered with completion code c1.
constexpr char kBrandScenario[] = R"(on 30 d0 01 29 08 00 00 00 reply 00 00 00 00 00 00 00 00 01
on 30 a9 12 00 00 00 reply 00 00 00 02
on 30 a9 14 00 00 00 reply 00 00 00 41 26 42
on 06 59 00 c9 00 00 reply 00 11 34 12
on 30 bd reply 00 00 00 00 00 00 71
on 06 02 reply c1
)";

// The second lockdown after release prints the same "1 0" but adds no request, keeping the journal
// at 6. The record shows a single close, so one device served the whole run.
TEST(Probe, FlatEntriesThenEveryDeviceClosed) {
    ProbeRun run =
        probe("flat-entries", {"init", "lockdown", "pm", "product", "sysid", "tierf", "reset", "release", "lockdown"},
              kBrandScenario);
    EXPECT_THAT(run.output, ElementsAre("init 1", "lockdown 1 0", "pm 2", "product A&B", "sysid 1234", "tierf 1",
                                        "reset 0", "release 1", "lockdown 1 0"));
    EXPECT_EQ(run.requests.size(), 6u);  // nothing after the release
    expect_all_closed(run.record);
    EXPECT_EQ(lines_starting(run.record, "close ").size(), 1u);
}

// Destroying the probe's facade leaves the flat entries working. The next raw step builds a new
// facade through facade(), and all opened devices are still closed by the end.
TEST(Probe, DroppingOneFacadeLeavesTheOtherUsable) {
    ProbeRun run = probe("drop-facade", {"init", "raw:06:01", "drop-facade", "pm", "raw:06:01", "release"},
                         "on 06 01 reply 00 20\non 30 a9 12 ... reply 00 00 00 03\n");
    EXPECT_THAT(run.output, ElementsAre("init 1", "raw 0 cc=00 len=4 netfn=07", "drop-facade", "pm 3",
                                        "raw 0 cc=00 len=4 netfn=07", "release 1"));
    expect_all_closed(run.record);
}

// ---- driver modules ----

TEST(DriverModules, AllPresentIsCheckedOnce) {
    // With every module present across two init and release rounds, the test expects three lsmod
    // calls, no modprobe or rmmod, and no sleep of any length.
    ProbeRun run = probe("modules-present", {"init", "release", "init", "release"}, "\n");
    EXPECT_THAT(run.output, ElementsAre("init 1", "release 1", "init 1", "release 1"));
    EXPECT_EQ(run.result.fake_calls("lsmod").size(), 3u);
    EXPECT_TRUE(run.result.fake_calls("modprobe").empty());
    EXPECT_TRUE(run.result.fake_calls("rmmod").empty());
    EXPECT_EQ(lines_starting(run.record, "sleep ").size(), 0u);
}

// Only ipmi_si is absent. It is loaded once despite two init rounds and removed once. The record's
// very last line is the single 3000 ms sleep.
TEST(DriverModules, OneMissingIsLoadedAndUnloadedAtTheEnd) {
    ProbeRun run = probe("modules-one-missing", {"init", "release", "init", "release"}, "\n", [](Sandbox& sandbox) {
        sandbox.lsmod_modules({"ipmi_msghandler", "ipmi_devintf"});
    });
    EXPECT_THAT(run.output, ElementsAre("init 1", "release 1", "init 1", "release 1"));
    EXPECT_EQ(run.result.fake_calls("lsmod").size(), 3u);
    EXPECT_THAT(run.result.fake_calls("modprobe"), ElementsAre("ipmi_si"));
    EXPECT_THAT(run.result.fake_calls("rmmod"), ElementsAre("ipmi_si"));
    // The 3 s pause comes after the last device was closed: at the end of the process.
    ASSERT_FALSE(run.record.empty());
    EXPECT_EQ(run.record.back(), "sleep 3000");
    EXPECT_EQ(count_of(run.record, "sleep 3000"), 1u);
}

// No modules are listed and modprobe fails, so all three are tried in load order and removed in
// reverse order, and no device is ever opened. The flat init returns 0 both times, and facade-init
// returns 1 rather than the 257 of the missing-device case.
TEST(DriverModules, NoneLoadableFailsOnceForTheRun) {
    ProbeRun run = probe("modules-none", {"init", "init", "facade-init"}, "\n", [](Sandbox& sandbox) {
        sandbox.lsmod_modules({});
        sandbox.fake("modprobe", 1);
    });
    EXPECT_THAT(run.output, ElementsAre("init 0", "init 0", "facade-init 1"));
    EXPECT_EQ(run.result.fake_calls("lsmod").size(), 3u);
    EXPECT_THAT(run.result.fake_calls("modprobe"), ElementsAre("ipmi_msghandler", "ipmi_devintf", "ipmi_si"));
    EXPECT_TRUE(lines_starting(run.record, "open ").empty());
    EXPECT_THAT(run.result.fake_calls("rmmod"), ElementsAre("ipmi_si", "ipmi_devintf", "ipmi_msghandler"));
}

// With the release file present, neither lsmod nor modprobe is called even though no modules are
// listed. The final check shows the overlay kept the file off the host.
TEST(DriverModules, EsxSkipsTheModules) {
    // /etc/vmware-release on an overlay of /etc inside the sandbox: nothing appears on the host.
    ProbeRun run = probe("modules-esx", {"init", "release"}, "\n", [](Sandbox& sandbox) {
        sandbox.lsmod_modules({});
        sandbox.overlay("/etc").pre("echo 'VMware ESX 4.1.0 build-260247' > /etc/vmware-release");
    });
    EXPECT_THAT(run.output, ElementsAre("init 1", "release 1"));
    EXPECT_TRUE(run.result.fake_calls("lsmod").empty());
    EXPECT_TRUE(run.result.fake_calls("modprobe").empty());
    EXPECT_FALSE(std::filesystem::exists("/etc/vmware-release"));
}

}  // namespace
}  // namespace vk::test
