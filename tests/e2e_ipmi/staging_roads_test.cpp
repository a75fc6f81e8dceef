// Silent updates of a staging package (post-quantum validation required, no USB_NIC in its
// config.xml, a payload with a sub-folder) through the real package and the real Redfish
// library: the BMC simulator answers IPMI with its USB NIC model, whose switch-on makes a veth
// pair into the BMC's network namespace, where the Redfish emulator serves the BMC's HTTPS
// side over the test CA that stands in for the system's trust store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator_scenario.h"
#include "ipmi_machine.h"
#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;
using redfish_test::ControllerReadyRoute;
using redfish_test::ControllerTask;
using redfish_test::HavrikReadyRoute;
using redfish_test::Json;
using redfish_test::Location;
using redfish_test::Route;
using redfish_test::Scenario;
using redfish_test::Seq;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char kBmcNamespace[] = "roadsbmc";
constexpr char kBmcAddress6[] = "fde1:53ba:e9a0:de11::1";

// Redfish resources of the roads.
constexpr char kUpdateService[] = "/redfish/v1/UpdateService";
constexpr char kInventory[] = "/redfish/v1/UpdateService/FirmwareInventory";
constexpr char kHavrikInstall[] = "/redfish/v1/UpdateService/Actions/Oem/Install";
constexpr char kMultipart[] = "/redfish/v1/UpdateService/update-multipart";
constexpr char kRawPush[] = "/redfish/v1/UpdateService/update";
constexpr char kAttributes[] = "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneAttributes/Havrik.Embedded.1";
constexpr char kAvailable[] = "/redfish/v1/UpdateService/FirmwareInventory/Available-101-22.5.7";
constexpr char kJob[] = "/redfish/v1/Managers/Havrik.Embedded.1/Jobs/JID_880";

// A CA and the BMC's certificate for every address the link may give it, per test process.
fs::path Pki() { return test_output_root() / ("roads_pki_" + std::to_string(::getpid())); }

void MakePki() {
    const std::string dir = Pki().string();
    fs::create_directories(dir);
    write_text(dir + "/san.cnf", std::string("subjectAltName=IP:169.254.0.1,IP:169.254.1.1,IP:") + kBmcAddress6 + "\n");
    for (const std::string& command :
         {"req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=roads-ca -keyout " +
              dir + "/ca.key -out " + dir + "/ca.pem",
          "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=bmc -keyout " + dir +
              "/server.key -out " + dir + "/server.csr",
          "x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
              "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/san.cnf -out " + dir + "/server.pem"}) {
        const std::string line = "openssl " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
}

// The answer after which the BMC takes its end of the link away.
std::string ThenGone(const std::string& answer) {
    return answer.substr(0, answer.size() - 1) + R"(,"run":"ip link del bmcnic0"})";
}

// The job of the package's NIC firmware.
std::string NicJob(const std::string& state, const std::string& status, const std::string& job_state,
                   const std::string& message_id, const std::string& message) {
    return redfish_test::HavrikTask(state, status, job_state, "Firmware Update: NIC", message_id, message);
}

const std::string kHavrikReady = HavrikReadyRoute();
const std::string kControllerReady = ControllerReadyRoute();

// Havrik TierE: the update service names the inventory and the OEM install action.
std::vector<std::string> TierERoutes(const std::string& job_answers) {
    return {
        Route(
            "GET", kUpdateService,
            Seq({Json("200", std::string(R"({"ServiceEnabled":true,"FirmwareInventory":{"@odata.id":")") + kInventory +
                                 R"("},"Actions":{"Oem":{"#Install":{"target":")" + kHavrikInstall + R"("}}}})")})),
        kHavrikReady,
        Route("GET", kInventory, Seq({Json("200", R"({"Members":[]})", R"({"ETag":"\"inv-etag-880\""})")})),
        Route("POST", kInventory, Seq({Json("201", "{}", Location(kAvailable))})),
        Route("POST", kHavrikInstall, Seq({Json("202", "{}", Location(kJob))})),
        Route("GET", kJob, job_answers)};
}

// Update services of the multipart roads.
std::string PushService(bool multipart) {
    std::string body = std::string(R"({"ServiceEnabled":true,"FirmwareInventory":{"@odata.id":")") + kInventory +
                       R"("},"HttpPushUri":")" + kRawPush + R"(")";
    if (multipart) body += std::string(R"(,"MultipartHttpPushUri":")") + kMultipart + R"(")";
    return Route("GET", kUpdateService, Seq({Json("200", body + "}")}));
}

std::vector<std::string> TierFRoutes(const std::string& task_answers) {
    return {
        PushService(true), kHavrikReady,
        Route("POST", kMultipart, Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/JID_881"))})),
        Route("GET", "/redfish/v1/TaskService/Tasks/JID_881", task_answers)};
}

std::vector<std::string> ControllerRoutes(bool multipart, const std::string& monitor_answers) {
    const std::string target = multipart ? kMultipart : kRawPush;
    return {PushService(multipart), kControllerReady, Route("PATCH", kUpdateService, Seq({Json("200", "{}")})),
            Route("POST", target, Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/7"))})),
            Route("GET", "/redfish/v1/TaskService/TaskMonitors/7", monitor_answers)};
}

// The BMC's IPMI side: identity and lockdown as the front end asks for them, the rest from
// the USB NIC model. `extra` lines come first and so win.
struct Bmc {
    std::string generation = "0x52";
    bool havrik = true;
    std::string pm = "00";  // PM status: 00 the default brand
    std::string address6;   // the BMC's IPv6 address on the link ("" none)
    std::string extra;
    bool link_appears = true;  // switching the link on makes its interface on the host
    bool usbnet = true;        // the host lists the usbnet module
};

std::string bmc_scenario(const Bmc& bmc) {
    std::string pm_status = "00 00 00 " + bmc.pm;
    for (int i = 0; i < 26; ++i) pm_status += " 00";
    std::string text = bmc.extra + "on 30 a9 12 ... reply " + pm_status +
                       "\n"
                       "on 30 a9 13 ... reply 00 00 00 44 65 66 00\n"
                       "on 30 a9 14 ... reply 00 00 00 42 72 61 6e 64 00\n"
                       "on 06 59 00 c9 ... reply 00 11 6b 0a\n" +
                       (bmc.link_appears ? std::string("usbnic netns ") + kBmcNamespace + "\n" : std::string()) +
                       "usbnic address 169.254.0.1\n"
                       "usbnic port 443\n"
                       "usbnic token roads-token-5150\n"
                       "usbnic generation " +
                       bmc.generation + "\nusbnic type " + (bmc.havrik ? "havrik" : "openbmc") + "\n";
    if (!bmc.address6.empty()) text += "usbnic address6 " + bmc.address6 + "\n";
    return text;
}

// The staging package through the real front end. Before TierF the payload is moved out of
// its folder unless the package asks otherwise.
SilentPackage staging_package(bool keep_payload_folder) {
    SilentPackage p = pqc_staging_package();
    p.stub = package_stub_executable();
    if (keep_payload_folder) p.features = "<CopyRequired>0</CopyRequired>";
    return p;
}

const std::set<std::string> kUploadedEntries = {"package.xml", "package.xml.sign", "package.xml.mldsa87.sign",
                                                "payload/BRASK_57414.fwh", "payload/fw/img.bin"};

struct RoadRun {
    SandboxResult result;
    std::string support;  // support log, the debug log appended
    std::string package_log;
    std::string xarn;
    std::vector<std::string> journal;  // the emulator's, one JSON line per request
    std::vector<std::string> usbnic;   // the simulator's USB NIC lines

    int count(const std::string& needle) const {
        return static_cast<int>(std::count_if(journal.begin(), journal.end(), [&](const std::string& line) {
            return line.find(needle) != std::string::npos;
        }));
    }
    // The entries of the one uploaded archive (empty when none was uploaded).
    std::set<std::string> uploaded() const {
        std::set<std::string> names;
        const std::string key = "\"zip_entries\": [";
        for (const std::string& line : journal) {
            const std::size_t from = line.find(key);
            if (from == std::string::npos) continue;
            const std::string list = line.substr(from + key.size(), line.find(']', from) - from - key.size());
            std::istringstream in(list);
            for (std::string item; std::getline(in, item, ',');) {
                const std::size_t open = item.find('"');
                names.insert(item.substr(open + 1, item.rfind('"') - open - 1));
            }
        }
        return names;
    }
    std::string context() const { return result.stdout_text + "\n--- support log\n" + support; }
};

// `ipv6`: the host has IPv6. `watcher`: shell run in the background once the emulator is up.
RoadRun run_road(const std::string& name, const Bmc& bmc, const std::vector<std::string>& routes,
                 const SilentPackage& package, bool ipv6 = true, const std::string& watcher = "") {
    Sandbox sandbox = silent_sandbox("roads_" + name);
    mount_ipmi_machine(sandbox, "Orvane Inc.");
    sandbox.tmpfs("/run/netns");
    sandbox.fixture((Pki() / "ca.pem").string(), kTrustStore);
    const fs::path scenario = sandbox.work() / "emulator.scenario.json";
    write_text(scenario, Scenario(routes));
    // The library waits seconds for the host's IPv6 address that the time scale makes
    // milliseconds: the link's interface skips duplicate address detection instead.
    std::string pre = "ip link set lo up; sysctl -qw net.ipv6.conf.default.accept_dad=0";
    if (!ipv6) pre += "; sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1";
    sandbox.pre(pre);
    sandbox.pre(std::string("ip netns add ") + kBmcNamespace + " && ip netns exec " + kBmcNamespace +
                " ip link set lo up");
    sandbox.pre(std::string("ip netns exec ") + kBmcNamespace + " /usr/bin/python3 " + REDFISH_EMULATOR + " --cert " +
                (Pki() / "server.pem").string() + " --key " + (Pki() / "server.key").string() +
                " --listen :: --port 443 --zip-entries --scenario " + scenario.string() +
                " --journal \"$VK_SANDBOX_WORK/journal.jsonl\" --ready /tmp/emulator.ready"
                " > \"$VK_SANDBOX_WORK/emulator.out\" 2>&1"
                " & echo $! > /tmp/emulator.pid;"
                " for i in $(seq 200); do [ -e /tmp/emulator.ready ] && break; sleep 0.05; done");
    if (!watcher.empty()) sandbox.meanwhile(watcher);
    // The post commands run once the command has ended.
    sandbox.post("date +%s.%N > \"$VK_SANDBOX_WORK/ended\"");
    sandbox.post("kill $(cat /tmp/emulator.pid) 2>/dev/null || true; ip -o link show > \"$VK_SANDBOX_WORK/links.txt\"");
    std::vector<std::string> modules{"ipmi_msghandler", "ipmi_devintf", "ipmi_si"};
    if (bmc.usbnet) modules.push_back("usbnet");
    sandbox.bmc_scenario(bmc_scenario(bmc)).lsmod_modules(modules);

    RoadRun run{sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"}), {}, {}, {}, {}, {}};
    run.support = run.result.log(kIpmiSupportLog);
    run.package_log = run.result.log(kIpmiPackageLog);
    run.xarn = run.result.log(kIpmiXarnFile);
    std::istringstream lines(run.result.file("journal.jsonl"));
    for (std::string line; std::getline(lines, line);) run.journal.push_back(line);
    run.usbnic = lines_starting(run.result.bmc_journal(), "usbnic ");
    return run;
}

// The link was switched on for the staging and is off again, its veth gone; with `sessions`
// it was switched on and off exactly that many times.
void ExpectLinkRestoredOff(const RoadRun& run, int sessions = 0) {
    std::vector<std::string> switches;
    for (const std::string& line : run.usbnic) {
        if (line.rfind("usbnic switch ", 0) == 0) switches.push_back(line.substr(14));
    }
    ASSERT_FALSE(switches.empty()) << run.context();
    EXPECT_EQ(switches.front(), "on");
    EXPECT_EQ(switches.back(), "off") << ::testing::PrintToString(run.usbnic);
    if (sessions > 0) {
        std::vector<std::string> expected;
        for (int i = 0; i < sessions; ++i) expected.insert(expected.end(), {"on", "off"});
        EXPECT_EQ(switches, expected);
    }
    EXPECT_THAT(run.result.file("links.txt"), Not(HasSubstr("usb0")));
}

const std::string kDeviceEntry =
    "<Device componentID=\"101\" display=\"Brask 57414 Adapter\" enum=\"\"><Application componentType=\"FRMW\" "
    "version=\"22.1.0\" display=\"Brask 57414 Firmware\"><SPStatus result = \"true\" ><Message id=\"0\" >The "
    "Operation was successful</Message>";

class StagingRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakePki(); }
};

struct RoadRow {
    std::string name;
    Bmc bmc;
    std::vector<std::string> routes;
    bool keep_payload_folder;
    std::vector<std::string> journal;  // substrings each found in exactly one request
    std::string job_log;               // what the support log says of the install outcome
};

TEST_F(StagingRoads, SilentUpdateIsStagedOnEveryRoad) {
    const RoadRow rows[] = {
        {"tiere",
         Bmc{},
         TierERoutes(Seq({NicJob("Running", "OK", "Running", "RED061", "Job in progress."),
                          NicJob("Completed", "OK", "Completed", "RED063", "Job completed successfully.")})),
         true,
         {R"("If-Match:\"inv-etag-880\"")", R"("parts": ["sendfile", "filename", "submit"])",
          R"("body": "{\n\t\"SoftwareIdentityURIs\":\t[\")" + std::string(kAvailable) +
              R"(\"],\n\t\"InstallUpon\":\t\"NextReboot\"\n}")"},
         "status=Success, msg='Job completed successfully.', id='RED063'"},
        {"tierf",
         Bmc{"0x61", true, "00", kBmcAddress6, ""},
         TierFRoutes(Seq({NicJob("Completed", "OK", "Completed", "RED063", "Job completed successfully.")})),
         false,
         {R"("parts": ["UpdateParameters", "UpdateFile"])",
          R"(\"Targets\":\t[],\n\t\"@Redfish.OperationApplyTime\":\t\"OnReset\"\n}\r\n)",
          R"("GET", "path": "/redfish/v1/TaskService/Tasks/JID_881")"},
         // Only the Havrik road of older generations hands out the job's message.
         "status=Success, msg='', id=''"},
        {"controller_multipart",
         Bmc{"0x31", false, "00", "", ""},
         ControllerRoutes(true, Seq({ControllerTask("Starting", "OK")})),
         true,
         {R"("body": "{\n\t\"HttpPushUriOptions\":\t{\n\t\t\"HttpPushUriApplyTime\":\t{\n\t\t\t\"ApplyTime\":\t\"OnReset\"\n\t\t}\n\t}\n}")",
          R"("parts": ["UpdateParameters", "UpdateFile"])",
          R"(\"Targets\":\t[\"/redfish/v1/Managers/bmc\"],\n\t\"Oem\":\t{\n\t\t\"Orvane\":\t{\n\t\t\t\"OperationType\":\t\"update\")",
          R"("GET", "path": "/redfish/v1/TaskService/TaskMonitors/7")"},
         "status=Success, msg='', id=''"},
        {"controller_raw",
         Bmc{"0x31", false, "00", "", ""},
         ControllerRoutes(false, Seq({ControllerTask("Running", "OK"), ControllerTask("Completed", "OK")})),
         true,
         // The archive is the whole body.
         {R"("POST", "path": "/redfish/v1/UpdateService/update")", R"("parts": [], "body": "PK\u0003\u0004)"},
         "status=Success, msg='', id=''"},
    };
    for (const RoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RoadRun run = run_road(row.name, row.bmc, row.routes, staging_package(row.keep_payload_folder));
        EXPECT_EQ(run.result.exit_code, 0) << run.context();
        EXPECT_THAT(run.result.stdout_text, HasSubstr("Execution completed successfully."));
        EXPECT_THAT(run.package_log, HasSubstr("> Update Result <"));
        EXPECT_THAT(run.package_log, HasSubstr("Update complete\n\nDevice: Brask 57414 Adapter\n\nApplication: Brask "
                                               "57414 Firmware\n\nPrevious version: 22.1.0\n\nNew version: 22.5.7"));
        EXPECT_THAT(run.xarn, HasSubstr(R"("messageId": "0",)"));
        EXPECT_THAT(run.support, HasSubstr(kDeviceEntry));
        EXPECT_THAT(run.support, HasSubstr("PQC update staged via Redfish; skipping normal update"));
        EXPECT_THAT(run.support, HasSubstr(row.job_log));
        EXPECT_THAT(run.support, Not(HasSubstr("IE Exit Code:")));  // the execution plug-in never ran
        EXPECT_EQ(run.uploaded(), kUploadedEntries) << ::testing::PrintToString(run.journal);
        for (const std::string& needle : row.journal) {
            EXPECT_EQ(run.count(needle), 1) << needle << "\n" << ::testing::PrintToString(run.journal);
        }
        // Every request carries the BMC's token.
        EXPECT_EQ(run.count("Authorization:bearer roads-token-5150"), static_cast<int>(run.journal.size()));
        ExpectLinkRestoredOff(run, 1);
    }
}

// An upload the BMC takes at `rate` bytes a second.
std::string SlowlyRead(const std::string& answer, int rate) {
    return answer.substr(0, answer.size() - 1) + R"(,"read_rate":)" + std::to_string(rate) + "}";
}

// Most seconds from the signal to the end of the process: systemd's SIGKILL comes after 90.
constexpr double kSignalToEndLimitSeconds = 60;

// SIGTERM while the package is uploaded to a BMC that reads it slowly (an upload that would
// run for hours): the transfer stops, no retry follows, the link is switched off, and the run
// ends through its end and then by the signal, well within a minute.
TEST_F(StagingRoads, SignalDuringASlowUploadEndsTheRunWithinAMinute) {
    std::vector<std::string> routes =
        TierERoutes(Seq({NicJob("Completed", "OK", "Completed", "RED063", "Job completed successfully.")}));
    routes[3] = Route("POST", kInventory, Seq({SlowlyRead(Json("201", "{}", Location(kAvailable)), 16)}));
    // The signal goes once the BMC has the upload's headers and reads its body.
    const std::string watcher =
        "until grep -q '\"reading\": true' \"$VK_SANDBOX_WORK/journal.jsonl\" 2>/dev/null; do sleep 0.01; done; "
        "date +%s.%N > \"$VK_SANDBOX_WORK/signalled\"; " +
        kill_front_end("-TERM");
    const RoadRun run = run_road("signal_in_slow_upload", Bmc{}, routes, staging_package(true), true, watcher);
    EXPECT_EQ(run.result.exit_code, 128 + SIGTERM) << run.context();
    EXPECT_LT(std::stod(run.result.file("ended")) - std::stod(run.result.file("signalled")), kSignalToEndLimitSeconds);
    // One upload, given up on (never read through); nothing was installed.
    EXPECT_EQ(run.count(R"("reading": true)"), 1) << ::testing::PrintToString(run.journal);
    EXPECT_EQ(run.count(std::string(R"("POST", "path": ")") + kInventory + "\", \"raw_headers"), 0);
    EXPECT_EQ(run.count(std::string(R"("path": ")") + kHavrikInstall), 0);
    EXPECT_THAT(run.support, HasSubstr("stopped: the run is ending by signal 15"));
    EXPECT_THAT(run.support, HasSubstr("Update Package stopped by signal 15"));
    EXPECT_THAT(run.package_log, HasSubstr("Update Package finished.  Exit code = 1\n"));
    EXPECT_THAT(run.xarn, HasSubstr("\"Critical\"")) << run.xarn;
    EXPECT_FALSE(run.result.has("logs/updatepackage/.lock"));
    // The extraction folder (its name has the form of a UUID) is gone.
    for (const std::string& entry : run.result.tmp_entries()) {
        EXPECT_LT(std::count(entry.begin(), entry.end(), '-'), 4) << entry;
    }
    ExpectLinkRestoredOff(run, 1);
}

// Failures through the real library: the run fails, the document says so, and the XARN
// record takes over what the library recorded.
TEST_F(StagingRoads, FailuresEndTheRunWithTheLibrarysRecords) {
    struct Row {
        std::string name;
        Bmc bmc;
        std::vector<std::string> routes;
        std::string status;  // the install outcome in the support log
        std::string xarn;    // in the run's XARN record
        int requests;        // that reached the emulator
    };
    Bmc refusing;
    refusing.extra = "on 30 d6 01 06 ... reply c1\n";  // the token length
    // A controller whose link does not come back once it went.
    Bmc gone_controller{"0x31", false, "00", "", "on 30 cf 00 00 04 00 00 00 2a 00 00 15 reply model, c1\n"};
    const Row rows[] = {
        {"token_refused", refusing, TierERoutes(Seq({NicJob("Completed", "OK", "Completed", "RED063", "x")})),
         // The library recorded nothing: the run's own message.
         "redfish_ffi_create_oauth failed rc=-5", R"("messageId": "1",)", 0},
        {"tiere_bmc_gone", Bmc{},
         TierERoutes(Seq({ThenGone(NicJob("Running", "OK", "Running", "RED061", "Job in progress."))})),
         // The job's last message, as the BMC gave it.
         "status=Other(57351)", R"("message": "Job in progress.",)", -1},
        {"controller_bmc_gone", gone_controller,
         ControllerRoutes(true, Seq({ThenGone(ControllerTask("Running", "OK"))})), "status=Other(49197)",
         "Unable  to enable USB NIC interface.", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RoadRun run = run_road(row.name, row.bmc, row.routes, staging_package(true));
        EXPECT_EQ(run.result.exit_code, 1) << run.context();
        EXPECT_THAT(run.result.stdout_text, HasSubstr("\nUpdate execution failed"));
        EXPECT_THAT(run.package_log, HasSubstr("> Update Result <"));
        EXPECT_THAT(run.package_log, HasSubstr("Update was not applied"));
        EXPECT_THAT(run.support, HasSubstr(row.status));
        EXPECT_THAT(run.support, HasSubstr(">The Operation failed</Message>"));
        EXPECT_THAT(run.support, Not(HasSubstr("PQC update staged via Redfish")));
        EXPECT_THAT(run.xarn, HasSubstr(row.xarn)) << run.xarn;
        if (row.requests >= 0) {
            EXPECT_EQ(static_cast<int>(run.journal.size()), row.requests);
        }
        ExpectLinkRestoredOff(run);
    }
}

// Every way out of a run that switched the link on switches it off again: an enable that
// fails once the link is on (usbnet missing, no link interface on the host), in the staging
// step, in the permission query and in the run's link session.
TEST_F(StagingRoads, LinkSwitchedOnIsSwitchedOffOnEveryWayOut) {
    struct Row {
        std::string name;
        Bmc bmc;
        bool link_session;    // config.xml names USB_NIC
        std::string support;  // in the support log
    };
    Bmc tiere_no_usbnet;
    tiere_no_usbnet.usbnet = false;
    Bmc tierf_no_usbnet{"0x61", true, "00", kBmcAddress6, ""};
    tierf_no_usbnet.usbnet = false;
    Bmc no_link;
    no_link.link_appears = false;
    // A brand of its own: the permissions are asked over Redfish.
    Bmc query_no_usbnet{"0x61", true, "02", kBmcAddress6, ""};
    query_no_usbnet.usbnet = false;
    const Row rows[] = {
        {"off_staging_usbnet_missing_tiere", tiere_no_usbnet, false, "redfish_ffi_usbnic_enable failed rc=57363"},
        {"off_staging_usbnet_missing_tierf", tierf_no_usbnet, false, "redfish_ffi_usbnic_enable failed rc=57362"},
        {"off_staging_no_link_interface", no_link, false, "redfish_ffi_usbnic_enable failed rc=57347"},
        {"off_permission_query_usbnet_missing", query_no_usbnet, false, "USB NIC enable:return:57362"},
        {"off_link_session_no_link_interface", no_link, true, "USBNIC enable failed rc=57347"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SilentPackage package = staging_package(true);
        if (row.link_session) package.extra_files["config.xml"] = usb_nic_config_xml();
        const RoadRun run = run_road(
            row.name, row.bmc, TierERoutes(Seq({NicJob("Completed", "OK", "Completed", "RED063", "x")})), package);
        EXPECT_THAT(run.support, HasSubstr(row.support)) << run.context();
        EXPECT_TRUE(run.journal.empty()) << ::testing::PrintToString(run.journal);  // no link, no request
        ExpectLinkRestoredOff(run, 1);
    }
}

// TierF with a brand of its own: the permissions come from the BMC over Redfish before the
// inventory, through the link that the query brings up and takes down again.
TEST_F(StagingRoads, PermissionQueryDecidesBeforeTheStaging) {
    auto attributes = [](const std::string& bios) {
        return Json("200", R"({"Attributes":{"IDModule.1.BrandStatus":1,"IDModule.1.AllowUpdate":"Enabled",)"
                           R"("IDModule.1.AllowBIOSUpdate":")" +
                               bios + R"(","IDModule.1.AllowHAVRIKUpdate":"Enabled"}})");
    };
    struct Row {
        std::string name;
        bool ipv6;
        std::string answer;
        std::string component_type;
        int exit_code;
        // Host header of every request: without IPv6 on the host a TierF link runs on the
        // pass-through address 169.254.1.1, which the switch-on gives the BMC.
        std::string host;
        std::string support;  // in the support log
        int queries;          // permission requests: a retrying GET asks 11 times on 404
        bool staged;
        bool link_session = false;  // config.xml names USB_NIC: the plug-in runs in the run's link session
    };
    const Row rows[] = {
        {"perm_bios_refused", false, attributes("Disabled"), "BIOS", 5, "Host: 169.254.1.1",
         "Found BIOS update package.. Update not allowed!!!", 1, false},
        {"perm_not_ready", true, Json("404", "{}"), "FRMW", 1, std::string("Host: [") + kBmcAddress6 + "]",
         "Connected BMC Type is Havrik && is not ready!!!", 11, false},
        {"perm_allowed", true, attributes("Disabled"), "FRMW", 0, std::string("Host: [") + kBmcAddress6 + "]",
         "Connected BMC Type is Havrik && is ready!!!", 1, true},
        {"perm_allowed_ipv4", false, attributes("Enabled"), "BIOS", 0, "Host: 169.254.1.1", "pm_data = 63", 1, true},
        // The query inside the link session of the run: the session switched the link on before
        // the inventory, the query finds it on and leaves it, the session's end switches it off.
        {"perm_in_link_session", false, attributes("Enabled"), "FRMW", 0, "Host: 169.254.1.1",
         "USBNIC enabled successfully; will restore to disabled after QBX.", 1, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A Havrik's link appears on the host as "havrik": the query, finding the link on,
        // takes that interface.
        Bmc bmc{"0x61", true, "02", row.ipv6 ? kBmcAddress6 : "", row.link_session ? "usbnic host-if havrik\n" : ""};
        std::vector<std::string> routes =
            TierFRoutes(Seq({NicJob("Completed", "OK", "Completed", "RED063", "Job completed successfully.")}));
        routes.push_back(Route("GET", kAttributes, Seq({row.answer})));
        SilentPackage package = staging_package(false);
        package.component_type = row.component_type;
        if (row.link_session) package.extra_files["config.xml"] = usb_nic_config_xml();
        const RoadRun run = run_road(row.name, bmc, routes, package, row.ipv6);
        EXPECT_EQ(run.result.exit_code, row.exit_code) << run.context();
        EXPECT_THAT(run.support, HasSubstr(row.support));
        ASSERT_EQ(run.count(std::string(R"("GET", "path": ")") + kAttributes +
                            "?$select=Attributes/IDModule.1.AllowUpdate,Attributes/IDModule.1.BrandStatus,"
                            "Attributes/IDModule.1.AllowBIOSUpdate,Attributes/IDModule.1.AllowHAVRIKUpdate\""),
                  row.queries)
            << ::testing::PrintToString(run.journal);
        for (const std::string& line : run.journal) EXPECT_THAT(line, HasSubstr("\"" + row.host + "\""));
        EXPECT_EQ(run.support.find("PQC update staged via Redfish") != std::string::npos, row.staged);
        if (row.exit_code == 5) {
            EXPECT_THAT(run.result.stdout_text,
                        HasSubstr("Update is terminated, PM module disabled updates from HOST"));
            EXPECT_THAT(run.xarn, HasSubstr("173"));
        }
        if (row.exit_code == 1) {
            EXPECT_THAT(run.result.stdout_text,
                        HasSubstr("Failed to retrieve PM data since havrik is not in ready state"));
            EXPECT_THAT(run.package_log, HasSubstr("Failed to retrieve PM data since havrik is not in ready state"));
        }
        if (row.staged) {
            EXPECT_EQ(run.uploaded(), kUploadedEntries);
        }
        if (row.link_session) {
            EXPECT_THAT(run.support, HasSubstr("restore: usbnic_disable() rc=0"));
            ASSERT_THAT(run.support, HasSubstr("pm_data = "));
            EXPECT_LT(run.support.find("begin_usbnic_session() entry"), run.support.find("pm_data = "));
            EXPECT_THAT(run.support, HasSubstr("IE Exit Code:"));  // the execution plug-in ran
            EXPECT_THAT(run.result.file("links.txt"), Not(HasSubstr("havrik")));
        }
        // The query's own link session, then the staging's; or the run's one session.
        ExpectLinkRestoredOff(run, row.staged ? 2 : 1);
    }
}

}  // namespace
}  // namespace vk::test
