// The USB NIC IPMI helper through the IPMI shim and the BMC simulator: the probe calls the
// helper in the sandbox; the simulator's journal shows the bytes that reached the BMC and the
// Redfish log the helper's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "sim_answer.h"

namespace vk::test {
namespace {

using redfish_test::SimAnswer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Copies the probe's three logs into the sandbox work folder; "|| true" and the silenced errors
// keep a missing log from failing the command.
constexpr char kKeepLogs[] =
    "cp redfish_helper.log rvkipmi.log rvkipmi_internal.log \"$VK_SANDBOX_WORK\"/ 2>/dev/null || true";

// One probe run, with the fields split out for the assertions: its printed lines, the request
// bytes from the BMC journal, and the Redfish log text.
struct HelperRun {
    SandboxResult result;
    std::vector<std::string> output;
    std::vector<std::string> requests;  // netfn, cmd and data of each request, as the BMC saw them
    std::string log;                    // the Redfish library's log
};

// Splits on newlines; a final newline gives no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Test names from the cases' names.
template <typename Info>
std::string case_name(const Info& info) {
    // Parameter names may not hold '-', so the case names' dashes become '_', as in "status-on" to
    // "status_on".
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// "request DEVICE MSGID 30 cf ..." -> "30 cf ..."
std::string request_bytes(const std::string& journal_line) {
    // Skips three blanks, starting each search one past the last, so "request d 7 30 cf" gives "30
    // cf". A line with fewer than three blanks gives "".
    std::size_t at = 0;
    for (int blank = 0; blank < 3 && at != std::string::npos; ++blank) at = journal_line.find(' ', at + 1);
    return at == std::string::npos ? "" : journal_line.substr(at + 1);
}

// Each case gets its own sandbox named after it, and the probe binary is put in front of the steps
// so they become its arguments.
HelperRun run_helper(const std::string& name, std::vector<std::string> steps, const std::string& scenario) {
    Sandbox sandbox("usbnic-helper-" + name);
    sandbox.bmc_scenario(scenario);
    sandbox.post(kKeepLogs);
    steps.insert(steps.begin(), USBNIC_HELPER_PROBE);
    HelperRun run{sandbox.run(steps), {}, {}, {}};
    EXPECT_EQ(run.result.exit_code, 0) << run.result.file("stderr");
    run.output = lines_of(run.result.stdout_text);
    // Only journal lines beginning with "request " count, so `requests` holds just what reached
    // the BMC, in order.
    for (const std::string& line : lines_starting(run.result.bmc_journal(), "request ")) {
        run.requests.push_back(request_bytes(line));
    }
    run.log = run.result.file("redfish_helper.log");
    return run;
}

// Each byte becomes two lowercase hex digits, with one blank between bytes: "ab" gives "61 62".
// The 4-byte buffer fits a blank, two digits and the terminator.
std::string hex_of(const std::string& text) {
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%s%02x", out.empty() ? "" : " ", c);
        out += byte;
    }
    return out;
}

// ---- one row per OEM command ----

struct CommandCase {
    const char* name;
    std::vector<std::string> steps;
    std::string scenario;
    std::string request;  // the last request the BMC saw
    std::string output;   // the probe's last line
    std::string log;      // a line the helper logged
};

// Prints a case by its name only, so a failing row is named rather than dumped.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class HelperCommand : public ::testing::TestWithParam<CommandCase> {};

// Every row starts with "init", so a helper exists. The row is then checked by its last output
// line, the last request and a log substring. An empty expected log line always matches, since
// every text contains "".
TEST_P(HelperCommand, BytesAnswerAndLog) {
    const CommandCase& c = GetParam();
    std::vector<std::string> steps{"init"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    HelperRun run = run_helper(c.name, steps, c.scenario);
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.front(), "init true");
    EXPECT_EQ(run.output.back(), c.output);
    ASSERT_FALSE(run.requests.empty());
    EXPECT_EQ(run.requests.back(), c.request);
    EXPECT_THAT(run.log, HasSubstr(c.log));
}

// A 35-byte answer for the TierF status; the address bytes at 9 to 24 reappear in the expected
// "fde1:53ba:e9a0:de11:...:0001".
const std::string kV6Answer = SimAnswer(35, {{7, 0x01},
                                             {9, 0xfd},
                                             {10, 0xe1},
                                             {11, 0x53},
                                             {12, 0xba},
                                             {13, 0xe9},
                                             {14, 0xa0},
                                             {15, 0xde},
                                             {16, 0x11},
                                             {24, 0x01},
                                             {31, 0xff},
                                             {32, 0xff},
                                             {33, 0xff},
                                             {34, 0x00}});
// "169.254.1.1" in a 16-byte field.
const std::string kBmcText = hex_of("169.254.1.1") + " 00 00 00 00 00";

// Rows are named after each case's `name`, so each row runs as its own test.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperCommand,
    ::testing::Values(
        CommandCase{"status-on",
                    {"status"},
                    "on 30 cf 01 00 04 00 00 00 00 reply " + SimAnswer(8, {{7, 0x01}}),
                    "30 cf 01 00 04 00 00 00 00",
                    "status 0 enabled=1",
                    "GetNICStatus Ret value = 0"},
        CommandCase{"status-40-is-off",
                    {"status"},
                    "on 30 cf 01 00 04 00 00 00 00 reply " + SimAnswer(8, {{7, 0x40}}),
                    "30 cf 01 00 04 00 00 00 00",
                    "status 0 enabled=0",
                    "GetNICStatus Ret value = 0"},
        CommandCase{"status-refused",
                    {"status"},
                    "on 30 cf 01 00 ... reply d5",
                    "30 cf 01 00 04 00 00 00 00",
                    "status 213 enabled=0",
                    "GetNICStatus Ret value = 213"},
        CommandCase{"status-tierf-v6",
                    {"status-tierf"},
                    "on 30 cf 01 02 1e 00 00 00 01 reply " + kV6Answer,
                    "30 cf 01 02 1e 00 00 00 01",
                    "status-tierf 0 enabled=1 address=fde1:53ba:e9a0:de11:0000:0000:0000:0001 subnet=255.255.255.0",
                    "USB PT IP [fde1:53ba:e9a0:de11:0000:0000:0000:0001]"},
        CommandCase{"status-tierf-default-v4",
                    {"status-tierf"},
                    "on 30 cf 01 02 1e 00 00 00 01 reply " + SimAnswer(35, {{7, 0x02}, {31, 0xff}}),
                    "30 cf 01 02 1e 00 00 00 01",
                    "status-tierf 0 enabled=0 address=a9fe:0101:0000:0000:0000:0000:0000:0000 subnet=0.0.0.0",
                    "USB PT IP [a9fe:0101:0000:0000:0000:0000:0000:0000]"},
        CommandCase{"port",
                    {"port"},
                    "on 2e 02 ... reply " + SimAnswer(22, {{20, 0xbb}, {21, 0x01}}),
                    "2e 02 c5 b0 00 00 0c 00 00 00 ff",
                    "port 0 port=443",
                    "GetNICPort Ret value = 0"},
        CommandCase{"port-refused",
                    {"port"},
                    "on 2e 02 ... reply c3",
                    "2e 02 c5 b0 00 00 0c 00 00 00 ff",
                    "port 195 port=0",
                    "GetNICPort Ret value = 195"},
        CommandCase{"port-short-answer",
                    {"port"},
                    "on 2e 02 ... reply " + SimAnswer(20),
                    "2e 02 c5 b0 00 00 0c 00 00 00 ff",
                    "port 0 port=0",
                    "GetNICPort Ret value = 0"},
        CommandCase{"ip-length",
                    {"iplen"},
                    "on 30 d6 01 00 01 00 00 00 reply " + SimAnswer(6, {{4, 0x01}, {5, 0x02}}),
                    "30 d6 01 00 01 00 00 00",
                    "iplen 0 length=258",
                    "GetNICIpAddrLength u32DataLength = 258"},
        CommandCase{"ip",
                    {"ip"},
                    "on 30 d6 01 00 01 00 00 00 reply " + SimAnswer(6, {{5, 12}}) +
                        "\non 30 d6 01 00 0c 00 00 00 reply " + SimAnswer(7) + " " + hex_of("169.254.0.1") +
                        " 00 41 41",
                    "30 d6 01 00 0c 00 00 00",
                    "ip 0 address=[169.254.0.1]",
                    "GetNICIpAddr Ret value = 0"},
        // The BMC announces 200 characters and sends 12: the text is what the answer holds.
        CommandCase{"ip-lying-length",
                    {"ip"},
                    "on 30 d6 01 00 01 00 00 00 reply " + SimAnswer(6, {{5, 200}}) +
                        "\non 30 d6 01 00 c8 00 00 00 reply " + SimAnswer(7) + " " + hex_of("169.254.0.17"),
                    "30 d6 01 00 c8 00 00 00",
                    "ip 0 address=[169.254.0.17]",
                    "GetNICIpAddr Ret value = 0"},
        CommandCase{"ip-length-refused",
                    {"ip"},
                    "on 30 d6 01 00 01 00 00 00 reply c1",
                    "30 d6 01 00 01 00 00 00",
                    "ip 193 address=[unset]",
                    "GetNICIpAddrLength Ret value = 193"},
        CommandCase{"ptmode-on",
                    {"ptmode:1"},
                    "on 30 cf 00 00 ... reply 00",
                    "30 cf 00 00 04 00 00 00 2a 00 00 15",
                    "ptmode 0",
                    "SetIPandPTMode Ret value = 0"},
        CommandCase{"ptmode-off",
                    {"ptmode:0"},
                    "on 30 cf 00 00 ... reply c0",
                    "30 cf 00 00 04 00 00 00 2a 00 00 00",
                    "ptmode 192",
                    "SetIPandPTMode Ret value = 192"},
        CommandCase{"ptmode-tierf",
                    {"parse-v6:fde1:53ba:e9a0:de11:0000:0000:0000:0001", "ptmode-tierf:1"},
                    "on 30 cf 00 02 ... reply 00",
                    "30 cf 00 02 18 00 00 00 18 00 01 01 fd e1 53 ba e9 a0 de 11 00 00 00 00 00 00 00 01 00 00 00 00",
                    "ptmode-tierf 0",
                    "SetIPandPTModeTierF Ret value = 0"},
        CommandCase{"havrik-ip",
                    {"havrik-ip:169.254.1.1"},
                    "on 30 cf 00 00 ... reply 00",
                    "30 cf 00 00 10 00 04 00 " + kBmcText,
                    "havrik-ip 0",
                    "SetHavrikIPAddr Ret value = 0"},
        CommandCase{"havrik-ip-empty",
                    {"havrik-ip:"},
                    "on 30 cf 00 00 ... reply 00",
                    "30 cf 00 00 10 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                    "havrik-ip 0",
                    "SetHavrikIPAddr Ret value = 0"},
        CommandCase{"havrik-ip-tierf",
                    {"havrik-ip-tierf:169.254.1.1"},
                    "on 30 cf 00 02 ... reply 00",
                    "30 cf 00 02 10 00 04 00 " + kBmcText,
                    "havrik-ip-tierf 0",
                    "SetHavrikIPAddrTierF Ret value = 0"},
        // A text longer than the field is cut to its first 16 bytes.
        CommandCase{"host-ip",
                    {"host-ip:169.254.100.200-extra"},
                    "on 30 cf 00 00 ... reply 00",
                    "30 cf 00 00 10 00 14 00 " + hex_of("169.254.100.200-"),
                    "host-ip 0",
                    "SetHostIPAddr Ret value = 0"},
        CommandCase{"host-ip-tierf",
                    {"host-ip-tierf:"},
                    "on 30 cf 00 02 ... reply 00",
                    "30 cf 00 02 10 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                    "host-ip-tierf 0",
                    "SetHostIPAddrTierF Ret value = 0"},
        CommandCase{"subnet",
                    {"subnet"},
                    "on 30 cf 00 00 ... reply 00",
                    "30 cf 00 00 04 00 24 00 00 00 00 00",
                    "subnet 0",
                    "SetIPSubnetAddr Ret value = 0"},
        CommandCase{"subnet-tierf",
                    {"subnet-tierf"},
                    "on 30 cf 00 02 ... reply 00",
                    "30 cf 00 02 04 00 24 00 00 00 00 00",
                    "subnet-tierf 0",
                    "SetIPSubnetAddrTierF Ret value = 0"},
        CommandCase{"vlan-refused",
                    {"vlan"},
                    "on 30 cf 00 00 ... reply c1",
                    "30 cf 00 00 02 00 28 00 00 00",
                    "vlan 193",
                    "SetVLANId Ret value = 193"},
        CommandCase{"oauth-data",
                    {"oauth-data"},
                    "on 30 d6 00 06 ... reply 00",
                    "30 d6 00 06 08 00 00 00 08 00 51 56 4b 55 01 00",
                    "oauth-data 0",
                    "SetDataForOAuth Ret Value = 0"},
        CommandCase{"token-length",
                    {"token-length"},
                    "on 30 d6 01 06 ... reply " + SimAnswer(7, {{5, 0x98}}),
                    "30 d6 01 06 02 00 00 00",
                    "token-length 0 length=150",
                    "Payload Len = 150"},
        CommandCase{"token-length-two",
                    {"token-length"},
                    "on 30 d6 01 06 ... reply " + SimAnswer(7, {{5, 0x02}}),
                    "30 d6 01 06 02 00 00 00",
                    "token-length 1 length=0",
                    "Payload Len = 2"},
        CommandCase{"token-length-no-token",
                    {"token-length"},
                    "on 30 d6 01 06 ... reply c1",
                    "30 d6 01 06 02 00 00 00",
                    "token-length 193 length=0",
                    "GetOAuthTokenLength Ret Value = 193"},
        CommandCase{"token-read",
                    {"token-read:300:5"},
                    "on 30 d6 01 06 ... reply " + SimAnswer(5) + " " + hex_of("ab\tde") + " 66",
                    "30 d6 01 06 05 00 2c 01",
                    "token-read [ab\tde]",
                    ""},
        CommandCase{"lockdown-locked",
                    {"lockdown"},
                    "on 30 d0 01 29 08 00 00 00 reply " + SimAnswer(8, {{7, 0x01}}),
                    "30 d0 01 29 08 00 00 00",
                    "lockdown 0 locked=1",
                    "GetLockDownStatus Ret Value = 0"},
        CommandCase{"lockdown-refused",
                    {"lockdown"},
                    "on 30 d0 ... reply d5",
                    "30 d0 01 29 08 00 00 00",
                    "lockdown 213 locked=0",
                    "GetLockDownStatus Ret Value = 213"},
        CommandCase{"type-havrik",
                    {"type"},
                    "on 30 a2 10 00 00 00 00 00 reply 00 01",
                    "30 a2 10 00 00 00 00 00",
                    "type 0 type=1 stored=1",
                    "Connected to Havrik."},
        CommandCase{"type-openbmc",
                    {"type"},
                    "on 30 a2 ... reply c1",
                    "30 a2 10 00 00 00 00 00",
                    "type 0 type=2 stored=2",
                    "Connected to OpenBMC."},
        CommandCase{"type-request-fails",
                    {"type"},
                    "on 30 a2 ... reply fail 5",
                    "30 a2 10 00 00 00 00 00",
                    "type 1 type=0 stored=2",
                    ""},
        CommandCase{"generation",
                    {"generation"},
                    "on 30 bd reply " + SimAnswer(6, {{5, 0x52}}),
                    "30 bd",
                    "generation 5 stored=5",
                    "It is a TierE system"}),
    [](const auto& info) { return case_name(info); });

// ---- the bearer token ----

// A token of 150 characters whose pieces differ, so a piece read at the wrong offset shows.
std::string token_text() {
    std::string token;
    for (int i = 0; i < 150; ++i) token += static_cast<char>('A' + (i * 7) % 58);
    return token;
}

// The BMC's token buffer: the payload length (token + 2) and then the token.
std::string token_rules(const std::string& token, std::size_t served) {
    // The announced payload is the token plus 2: a 150-character token announces 152 (0x98 low,
    // 0x00 high).
    const std::size_t payload = token.size() + 2;
    std::string rules = "on 30 d6 00 06 ... reply 00\n";
    char line[128];
    std::snprintf(line, sizeof line, "on 30 d6 01 06 02 00 00 00 reply 00 00 00 00 00 00 %02zx %02zx\n", payload & 0xff,
                  payload >> 8);
    rules += line;
    // Pieces start at offset 2 and are at most 64 long. For a payload of 152 this gives offsets 2,
    // 66 and 130 with counts 64, 64 and 22, matching the requests "40 00 02 00", "40 00 42 00" and
    // "16 00 82 00".
    for (std::size_t offset = 2; offset < payload; offset += 64) {
        const std::size_t count = std::min<std::size_t>(64, payload - offset);
        std::snprintf(line, sizeof line, "on 30 d6 01 06 %02zx 00 %02zx %02zx reply ", count, offset & 0xff,
                      offset >> 8);
        const std::size_t first = offset - 2;
        // Only the first `served` token bytes are given out. A piece starting past them answers
        // with no token bytes, and one that straddles the limit is cut short.
        const std::string piece = first < served ? token.substr(first, std::min(count, served - first)) : "";
        rules += line + SimAnswer(5) + (piece.empty() ? "" : " " + hex_of(piece)) + "\n";
    }
    return rules;
}

// Reading the whole 150-character token takes exactly five requests: one preparation, one length
// query and three pieces.
TEST(HelperToken, ReadInPiecesOf64And22AndNeverLogged) {
    const std::string token = token_text();
    HelperRun run = run_helper("token-150", {"debuglog", "init", "token"}, token_rules(token, token.size()));
    EXPECT_THAT(run.output, ElementsAre("debuglog", "init true", "token 150 [" + token + "]"));
    EXPECT_THAT(run.requests,
                ElementsAre("30 d6 00 06 08 00 00 00 08 00 51 56 4b 55 01 00", "30 d6 01 06 02 00 00 00",
                            "30 d6 01 06 40 00 02 00", "30 d6 01 06 40 00 42 00", "30 d6 01 06 16 00 82 00"));
    EXPECT_THAT(run.log, HasSubstr("Payload Len = 150"));
    EXPECT_THAT(run.log, HasSubstr("GetOAuthToken Ret Value = 0"));
    // Neither the Redfish log nor the IPMI library's dump holds any piece of the token.
    const std::string dump = run.result.file("rvkipmi.log") + run.result.file("rvkipmi_internal.log");
    // The dump must hold the second piece's request, so the checks below run on a dump that really
    // logged the reads.
    ASSERT_THAT(dump, HasSubstr("0x30 0xd6 0x01 0x06 0x40 0x00 0x42 0x00"));
    EXPECT_THAT(dump, HasSubstr("token bytes not shown"));
    // Three 8-byte samples from the start, the middle and the end of the token are each looked for
    // as text and as " 0x.." bytes, so neither form of any piece may leak.
    for (const std::string& piece : {token.substr(0, 8), token.substr(70, 8), token.substr(140, 8)}) {
        EXPECT_THAT(run.log, Not(HasSubstr(piece)));
        EXPECT_THAT(dump, Not(HasSubstr(piece)));
        std::string dumped;
        for (unsigned char c : piece) {
            char byte[8];
            std::snprintf(byte, sizeof byte, " 0x%02x", c);
            dumped += byte;
        }
        EXPECT_THAT(dump, Not(HasSubstr(dumped))) << piece;
    }
}

// With 100 of 150 bytes served, the second piece gives 36 bytes. The helper gives up after five
// attempts of five requests each, never asks for the 22-byte piece at offset 130, and returns an
// empty token with code 1.
TEST(HelperToken, BufferShorterThanItsLengthGivesNoTokenAfterFiveAttempts) {
    const std::string token = token_text();
    // The BMC announces 150 characters and serves 100: the third read answers nothing.
    HelperRun run = run_helper("token-lying-length", {"init", "token"}, token_rules(token, 100));
    EXPECT_THAT(run.output, ElementsAre("init true", "token 0 []"));
    EXPECT_EQ(std::count(run.requests.begin(), run.requests.end(), "30 d6 00 06 08 00 00 00 08 00 51 56 4b 55 01 00"),
              5);
    EXPECT_EQ(std::count(run.requests.begin(), run.requests.end(), "30 d6 01 06 16 00 82 00"), 0);
    EXPECT_EQ(run.requests.size(), 5u * 5u);
    EXPECT_THAT(run.log, HasSubstr("GetOAuthToken Ret Value = 1"));
}

// The preparation answers c7, then cc, then 00. The log holding 204 (0xcc) shows the second
// refusal was seen, and the token still comes back whole.
TEST(HelperToken, RefusedPreparationIsTriedAgain) {
    const std::string token = "short-token";
    std::string rules = token_rules(token, token.size());
    rules = "on 30 d6 00 06 ... reply c7, cc, 00\n" + rules;
    HelperRun run = run_helper("token-retry", {"init", "token"}, rules);
    EXPECT_THAT(run.output, ElementsAre("init true", "token 11 [short-token]"));
    EXPECT_THAT(run.log, HasSubstr("SetDataForOAuth Ret Value = 204"));
    EXPECT_THAT(run.log, HasSubstr("GetOAuthToken Ret Value = 0"));
}

// ---- generation, responsiveness, lifecycle ----

TEST(HelperGeneration, CodesMapToGenerations) {
    struct Row {
        int code;
        const char* output;
    };
    // Each code's expected generation as the probe prints it. Codes not listed, such as 0x33, 0x73
    // and 0xff, land on generation 2 in these rows.
    const std::vector<Row> rows{
        {0x0e, "generation 0 stored=0"}, {0x0f, "generation 1 stored=1"}, {0x15, "generation 1 stored=1"},
        {0x16, "generation 2 stored=2"}, {0x30, "generation 3 stored=3"}, {0x33, "generation 2 stored=2"},
        {0x42, "generation 4 stored=4"}, {0x50, "generation 5 stored=5"}, {0x62, "generation 6 stored=6"},
        {0x70, "generation 7 stored=7"}, {0x73, "generation 2 stored=2"}, {0xff, "generation 2 stored=2"}};
    std::string answers;
    std::vector<std::string> steps{"init"};
    std::vector<std::string> expected{"init true"};
    for (const Row& row : rows) {
        // The answers are listed in order on one rule, so the n-th "generation" step gets the n-th
        // answer.
        answers += (answers.empty() ? "" : ", ") + SimAnswer(6, {{5, row.code}});
        steps.push_back("generation");
        expected.push_back(row.output);
    }
    // A refusal gives generation 0; a request that fails gives the library's status and keeps it.
    answers += ", c1, fail 5";
    steps.insert(steps.end(), {"generation", "generation"});
    // After the refusal stored 0, the failing request prints 320 and leaves the stored value at 0.
    expected.insert(expected.end(), {"generation 0 stored=0", "generation 320 stored=0"});
    HelperRun run = run_helper("generation-codes", steps, "on 30 bd reply " + answers + "\n");
    EXPECT_THAT(run.output, ElementsAreArray(expected));
    // Each search starts where the previous line was found, so the log lines must appear in this
    // order, not merely somewhere.
    std::size_t at = 0;
    for (const char* line :
         {"It is a pre TierA system", "TierB or TierB Plus System", "It is a TierC system",
          "TierB or TierB Plus System", "It is a TierD system", "It is a TierE system", "It is a TierF system",
          "It is a TierG system", "IPMI sys gen response value = 0xc1", "Get System Generation Failed"}) {
        at = run.log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

// Each case sets the type and generation answers and the answer to the status request that
// IsIPMIResponsive sends.
struct ResponsiveCase {
    const char* name;
    std::string scenario;
    std::string status_request;
    const char* output;
};

void PrintTo(const ResponsiveCase& c, std::ostream* out) { *out << c.name; }

class HelperResponsive : public ::testing::TestWithParam<ResponsiveCase> {};

// "type" runs first, so the BMC type is stored before "responsive" chooses which status request to
// send.
TEST_P(HelperResponsive, StatusAnswerDecides) {
    const ResponsiveCase& c = GetParam();
    HelperRun run = run_helper(std::string("responsive-") + c.name, {"init", "type", "responsive"}, c.scenario);
    EXPECT_EQ(run.output.back(), c.output);
    EXPECT_EQ(run.requests.back(), c.status_request);
}

const std::string kStatusRequest = "30 cf 01 00 04 00 00 00 00";
const std::string kStatusTierFRequest = "30 cf 01 02 1e 00 00 00 01";

// With generation code 0x61, the Havrik answer (00) leads to the TierF status request and the
// OpenBMC answer (c1) to the old one. In these rows d5 and ff read as unresponsive, while c3 and a
// failed request read as responsive.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperResponsive,
    ::testing::Values(ResponsiveCase{"tierf-havrik-busy",
                                     "on 30 a2 ... reply 00\non 30 bd reply " + SimAnswer(6, {{5, 0x61}}) +
                                         "\non 30 cf 01 02 ... reply d5\n",
                                     kStatusTierFRequest, "responsive false"},
                      ResponsiveCase{"tierf-openbmc-uses-old-status",
                                     "on 30 a2 ... reply c1\non 30 bd reply " + SimAnswer(6, {{5, 0x61}}) +
                                         "\non 30 cf 01 00 ... reply ff\n",
                                     kStatusRequest, "responsive false"},
                      ResponsiveCase{"tiere-other-code",
                                     "on 30 a2 ... reply 00\non 30 bd reply " + SimAnswer(6, {{5, 0x52}}) +
                                         "\non 30 cf 01 00 ... reply c3\n",
                                     kStatusRequest, "responsive true"},
                      ResponsiveCase{"request-fails",
                                     "on 30 a2 ... reply 00\non 30 bd reply " + SimAnswer(6, {{5, 0x52}}) +
                                         "\non 30 cf 01 00 ... reply fail 5\n",
                                     kStatusRequest, "responsive true"}),
    [](const auto& info) { return case_name(info); });

// With no device, init fails, every later step finds no helper, and not one request reaches the
// BMC.
TEST(HelperLifecycle, NoDeviceNoHelper) {
    HelperRun run = run_helper("no-device", {"init", "status"}, "device none\n");
    EXPECT_THAT(run.output, ElementsAre("init false", "status no-helper"));
    EXPECT_TRUE(run.requests.empty());
    EXPECT_THAT(run.log, HasSubstr("RVKIpmi Initialization failed"));
}

// The second init keeps the same helper. After release, "type" finds no helper and sends nothing.
// The new helper after the next init asks again and stores the second answer, 00 as type 1, so
// exactly two requests are seen.
TEST(HelperLifecycle, ReleaseDropsTheHelperAndItsState) {
    HelperRun run = run_helper("release", {"init", "init", "type", "release", "type", "init", "type"},
                               "on 30 a2 ... reply c1, 00\n");
    EXPECT_THAT(run.output, ElementsAre("init true", "init true", "type 0 type=2 stored=2", "release", "type no-helper",
                                        "init true", "type 0 type=1 stored=1"));
    EXPECT_EQ(run.requests.size(), 2u);
}

// An empty scenario, since parsing and formatting send no requests. Upper-case input comes out
// lower-case, parsing stops at the bad group "zz00" with zeros after the first group, and an empty
// text gives all zeros.
TEST(HelperAddress, ParseAndFormat) {
    HelperRun run = run_helper(
        "v6-text",
        {"init", "parse-v6:fde1:53ba:e9a0:de11:0000:0000:0000:0001", "format-v6", "parse-v6:FDE1:zz00:1", "parse-v6:"},
        "\n");
    EXPECT_THAT(run.output, ElementsAre("init true", "parse-v6 fde1:53ba:e9a0:de11:0000:0000:0000:0001",
                                        "format-v6 0 fde1:53ba:e9a0:de11:0000:0000:0000:0001",
                                        "parse-v6 fde1:0000:0000:0000:0000:0000:0000:0000",
                                        "parse-v6 0000:0000:0000:0000:0000:0000:0000:0000"));
}

}  // namespace
}  // namespace vk::test
