// Staging a package on the BMC through the update object against the Redfish emulator: the
// install roads, the job and task outcomes, failures on the way and the rollback. The driver
// scripts the IPMI side (BMC type, generation, responsiveness) and the USB NIC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "https_rig.h"
#include "sandbox/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace redfish_test;

// Paths routed by the scenarios and searched for in the journal. kInventory is a prefix of every
// FirmwareInventory member path, so a count of it alone also matches longer paths; checks that
// need the bare collection add the method or a closing quote.
constexpr char kInventory[] = "/redfish/v1/UpdateService/FirmwareInventory";
constexpr char kHavrikInstall[] = "/redfish/v1/UpdateService/Actions/Oem/Install";
constexpr char kMultipart[] = "/redfish/v1/UpdateService/update-multipart";
// The upload answer's Location (see kUploaded); the factory test expects the install body to name
// exactly this URI in SoftwareIdentityURIs.
constexpr char kAvailable[] = "/redfish/v1/UpdateService/FirmwareInventory/Available-25227-7.10";
// The install answer's Location, polled for the job state; kJobService carries the same job id
// under the job service, and only the reset cases route it.
constexpr char kJob[] = "/redfish/v1/Managers/Havrik.Embedded.1/Jobs/JID_5521";
constexpr char kJobService[] = "/redfish/v1/JobService/Jobs/JID_5521";

// The staging package; the process id keeps parallel test processes apart.
std::string Package() {
    // The file lives under the shared test output root and is written only when absent, so every
    // call within one process returns the same path with the same contents.
    const fs::path path = vk::test::test_output_root() / ("redfish_update_pkg_" + std::to_string(::getpid()) + ".zip");
    // 5000 'P' bytes plus the 11 bytes of "payload-end" make 5011 bytes: the length the raw-body
    // road is expected to send, and the length the form road is expected not to journal.
    if (!fs::exists(path)) vk::test::write_text(path, std::string(5000, 'P') + "payload-end");
    return path.string();
}

// An answer spelled as a bare JSON object rather than through Json(); the tests put it where they
// model a BMC that does not answer, e.g. three in a row lead to one reset round in
// "monitor_gone_and_back".
const std::string kDrop = R"({"drop":true})";

// Shared readiness routes: kHavrikReady for the bmctype=1 runs, kControllerReady for bmctype=2;
// the TaskMonitor test builds its own controller readiness route on kBmcReadyUri instead.
const std::string kHavrikReady = HavrikReadyRoute();
const std::string kControllerReady = ControllerReadyRoute();
// The inventory read answers with entity tag inv-etag-42, which the factory test expects back
// exactly once as If-Match on the upload.
const std::string kEtagInventory =
    Route("GET", kInventory, Seq({Json("200", R"({"Members":[]})", R"({"ETag":"\"inv-etag-42\""})")}));
// The upload is accepted with 201 and a Location of kAvailable, the URI the install then names.
const std::string kUploaded = Route("POST", kInventory, Seq({Json("201", "{}", Location(kAvailable))}));
// The install is accepted with 202 and a Location of kJob, so the run goes on to poll kJob with
// the answers HavrikScenario is given.
const std::string kInstallAccepted = Route("POST", kHavrikInstall, Seq({Json("202", "{}", Location(kJob))}));

// Havrik TierE: the scenario's job answers after ETag, upload and install.
std::string HavrikScenario(const std::string& jobAnswers, const std::vector<std::string>& extra = {}) {
    // Routes go in road order: readiness, ETag read, upload, install, job. The upload-failure test
    // relies on a later route for the same method and path winning, so routes in extra, appended
    // last, can replace any of these.
    std::vector<std::string> routes{kHavrikReady, kEtagInventory, kUploaded, kInstallAccepted,
                                    Route("GET", kJob, jobAnswers)};
    routes.insert(routes.end(), extra.begin(), extra.end());
    return Scenario(routes);
}

// Builds the command line: op and the staging file come first, then the case's own key=value pairs
// in their given order; more is taken by value and only read.
std::vector<std::string> Args(const std::string& op, std::vector<std::string> more) {
    std::vector<std::string> args{"op=" + op, "file=" + Package()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Fixture whose one hook is suite-wide setup; each test builds its own scenarios and runs them
// through RunCase.
class RedfishUpdate : public ::testing::Test {
protected:
    // gtest runs this once before the suite's first test, so MakePki is not repeated for each of
    // the many RunCase calls below.
    static void SetUpTestSuite() { MakePki(); }
};

TEST_F(RedfishUpdate, HavrikTierEThroughTheFactory) {
    // The UpdateService answer the factory reads: service enabled, the inventory collection and
    // the Oem install target, built from kInventory and kHavrikInstall so they match the routes
    // HavrikScenario sets up.
    const std::string service =
        Seq({Json("200", std::string(R"({"ServiceEnabled":true,"FirmwareInventory":{"@odata.id":")") + kInventory +
                             R"("},"Actions":{"Oem":{"#Install":{"target":")" + kHavrikInstall + R"("}}}})")});
    // The job answers Running, then Completed, which is why two polls of kJob are expected below;
    // the UpdateService route goes in through extra, after the standard TierE routes.
    const Outcome o = RunCase(
        "tierE_factory",
        HavrikScenario(Seq({HavrikTask("Running", "OK", "Running"), HavrikTask("Completed", "OK", "Completed")}),
                       {Route("GET", "/redfish/v1/UpdateService", service)}),
        Args("install", {"factory=1", "bmctype=1", "gen=5"}));
    EXPECT_EQ(o.value("rc"), "0x0") << o.out << o.log;
    EXPECT_EQ(o.value("msg"), "Job completed successfully.");
    EXPECT_EQ(o.value("msgid"), "RED063");
    // ASSERT rather than EXPECT: the checks after it read details of this one upload, so the test
    // stops if it was not sent exactly once.
    ASSERT_EQ(o.count(R"("POST", "path": "/redfish/v1/UpdateService/FirmwareInventory")"), 1);
    // The upload is a form guarded by the inventory's entity tag.
    EXPECT_EQ(o.count(R"("If-Match:\"inv-etag-42\"")"), 1);
    // The TierE form's three parts in this order; the multipart roads in Roads expect other part
    // names.
    EXPECT_EQ(o.count(R"("parts": ["sendfile", "filename", "submit"])"), 1);
    EXPECT_EQ(o.count("\"length\": 5011"), 0);  // the form carries more than the bare file
    // The install body, byte for byte.
    EXPECT_EQ(
        o.count(
            R"("body": "{\n\t\"SoftwareIdentityURIs\":\t[\"/redfish/v1/UpdateService/FirmwareInventory/Available-25227-7.10\"],\n\t\"InstallUpon\":\t\"NextReboot\"\n}")"),
        1);
    // Two polls: the Running answer leads to a second poll, which meets Completed.
    EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + kJob), 2);
    EXPECT_NE(o.log.find("Job Message: Job completed successfully."), std::string::npos);
}

TEST_F(RedfishUpdate, Roads) {
    // One row per install road. In the TierF row the upload answers with a TaskMonitors/JID_77
    // Location, while the route and the journal expectation are on Tasks/JID_77, so that road is
    // expected to poll the task under Tasks with the same id. The controller rows expect a PATCH
    // setting the apply time before the upload; only the raw-body row sends the unwrapped file,
    // 5011 bytes long.
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> args;
        std::vector<std::string> journal;  // substrings each found exactly once
        // Substrings expected at least once anywhere in the log, with no count.
        std::vector<std::string> log;
    } cases[] = {
        {"tierF_multipart",
         Scenario(
             {kHavrikReady,
              Route("POST", kMultipart,
                    Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/JID_77"))})),
              Route("GET", "/redfish/v1/TaskService/Tasks/JID_77", Seq({HavrikTask("Completed", "OK", "Completed")}))}),
         {"bmctype=1", "gen=6", "multipart=1", std::string("install=") + kMultipart},
         {R"("parts": ["UpdateParameters", "UpdateFile"])", R"("GET", "path": "/redfish/v1/TaskService/Tasks/JID_77")"},
         {"\"Targets\":\\x09[]", "locationURI == /redfish/v1/TaskService/Tasks/JID_77"}},
        {"controller_multipart",
         Scenario(
             {kControllerReady, Route("PATCH", "/redfish/v1/UpdateService", Seq({Json("200", "{}")})),
              Route("POST", kMultipart, Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/5"))})),
              Route("GET", "/redfish/v1/TaskService/TaskMonitors/5", Seq({ControllerTask("Starting", "OK")}))}),
         {"bmctype=2", "gen=3", "multipart=1", std::string("install=") + kMultipart},
         {R"("body": "{\n\t\"HttpPushUriOptions\":\t{\n\t\t\"HttpPushUriApplyTime\":\t{\n\t\t\t\"ApplyTime\":\t\"OnReset\"\n\t\t}\n\t}\n}")",
          R"("parts": ["UpdateParameters", "UpdateFile"])",
          R"("GET", "path": "/redfish/v1/TaskService/TaskMonitors/5")"},
         {"/redfish/v1/Managers/bmc", "\"OperationType\":\\x09\"update\""}},
        {"controller_raw_body",
         Scenario({kControllerReady, Route("PATCH", "/redfish/v1/UpdateService", Seq({Json("200", "{}")})),
                   Route("POST", "/redfish/v1/UpdateService/update",
                         Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/6"))})),
                   Route("GET", "/redfish/v1/TaskService/TaskMonitors/6", Seq({ControllerTask("Completed", "OK")}))}),
         {"bmctype=2", "gen=3", "multipart=0", "install=/redfish/v1/UpdateService/update"},
         {"\"Content-Length: 5011\"", R"("length": 5011, )"},
         {}},
    };
    // Each row runs the install op, and every check below applies to every row, so a row must
    // satisfy them all.
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, c.scenario, Args("install", c.args));
        EXPECT_EQ(o.value("rc"), "0x0") << c.name << "\n" << o.out << o.log;
        EXPECT_EQ(o.value("jobmessage"), "no") << c.name;  // only the Havrik road hands one out
        for (const auto& j : c.journal) EXPECT_EQ(o.count(j), 1) << c.name << ": " << j;
        for (const auto& l : c.log) EXPECT_NE(o.log.find(l), std::string::npos) << c.name << ": " << l;
        // Every journaled request is expected to carry the bearer token: the header count must
        // equal the number of journal entries, so a request without it, or one carrying it twice,
        // fails the row.
        EXPECT_EQ(o.count("Authorization:bearer tok-123"), static_cast<int>(o.journal.size())) << c.name;
    }
}

// Each row scripts the job's answers and expects a result code and a number of kJob polls. 0x2 and
// 0x58 (88) match the numbers in the row names and differ only in the message id and text of the
// UserIntervention answer. In outcome_not_complete, jobmax=30 over jobint=10 allows three polls,
// all Running, hence 3.
TEST_F(RedfishUpdate, JobOutcomes) {
    struct Case {
        const char* name;
        std::string jobAnswers;
        std::vector<std::string> args;
        const char* rc;
        // GET requests on kJob expected in the journal.
        int polls;
    } cases[] = {
        {"outcome_0", Seq({HavrikTask("Completed", "OK", "Completed")}), {}, "0x0", 1},
        {"outcome_2_PR39",
         Seq({HavrikTask("Completed", "OK", "UserIntervention", "Firmware Update: BIOS", "SYS.PR39", "Reboot")}),
         {},
         "0x2",
         1},
        {"outcome_88",
         Seq({HavrikTask("Completed", "OK", "UserIntervention", "Firmware Update: BIOS", "SYS.PR40", "AC cycle")}),
         {},
         "0x58",
         1},
        // Three scheduled waits per process, then the job counts as scheduled.
        {"outcome_scheduled", Seq({HavrikTask("Running", "OK", "Scheduled")}), {}, "0xE00D", 4},
        {"outcome_failed",
         Seq({HavrikTask("Running", "OK", "Running"), HavrikTask("Completed", "Critical", "Failed")}),
         {},
         "0xE009",
         2},
        {"outcome_not_complete",
         Seq({HavrikTask("Running", "OK", "Running")}),
         {"jobmax=30", "jobint=10"},
         "0xE008",
         3},
        {"outcome_unreadable", Seq({Json("200", R"({"Name":"x"})")}), {}, "0xE000", 1},
    };
    // Every row runs TierE with bmctype=1 and gen=5, and row arguments such as jobmax and jobint
    // are appended after them.
    for (const Case& c : cases) {
        std::vector<std::string> args{"bmctype=1", "gen=5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunCase(c.name, HavrikScenario(c.jobAnswers), Args("install", args));
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        // outcome_scheduled and outcome_not_complete list one answer yet expect 4 and 3 polls, so
        // the scenario is expected to give that last answer again.
        EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + kJob), c.polls) << c.name;
        EXPECT_EQ(o.value("jobmessage"), "yes") << c.name;  // handed out whatever the outcome
    }
    // A failed job whose answer carries its own message id and text: the id is expected in the
    // result and the text in the failure record.
    const Outcome failed =
        RunCase("outcome_failed_xarn",
                HavrikScenario(Seq({HavrikTask("Completed", "Critical", "Failed", "Firmware Update: BIOS", "SUP0518",
                                               "Unable to complete the firmware update.")})),
                Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(failed.value("msgid"), "SUP0518");
    EXPECT_NE(failed.xarn.find("Unable to complete the firmware update."), std::string::npos) << failed.xarn;
}

TEST_F(RedfishUpdate, UploadFailures) {
    // A busy answer whose ExtendedInfo carries SUP024; the failure record is expected to keep that
    // id.
    const std::string busy =
        Json("503", R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"SUP024","Message":"Busy"}]}})");
    // The one listed busy answer serves all three upload attempts. Each attempt is preceded by a
    // readiness check and followed by a 10-second pause, and the install is not reached.
    const Outcome o503 =
        RunCase("upload_503x3", Scenario({kHavrikReady, kEtagInventory, Route("POST", kInventory, Seq({busy}))}),
                Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(o503.value("rc"), "0xE1F7");
    EXPECT_EQ(o503.count(R"("POST", "path": "/redfish/v1/UpdateService/FirmwareInventory")"), 3);
    EXPECT_EQ(o503.count(kTsStatusUri), 3);       // readiness before every upload
    EXPECT_EQ(o503.value("sleeps"), "10,10,10");  // also after the third
    EXPECT_NE(o503.xarn.find("SUP024"), std::string::npos) << o503.xarn;
    EXPECT_EQ(o503.count(kHavrikInstall), 0);

    // The extra POST route takes the place of kUploaded: 408, 408, then 201 with kAvailable.
    const Outcome o408 = RunCase(
        "upload_408_then_201",
        HavrikScenario(Seq({HavrikTask("Completed", "OK", "Completed")}),
                       {Route("POST", kInventory,
                              Seq({Json("408", "{}"), Json("408", "{}"), Json("201", "{}", Location(kAvailable))}))}),
        Args("install", {"bmctype=1", "gen=5"}));
    // The scenario's later route for the same path wins: two time-outs, two refreshes, then the install.
    EXPECT_EQ(o408.value("rc"), "0x0") << o408.out;
    // Each time-out adds one refresh after the type and generation queries; two time-outs give
    // two.
    EXPECT_EQ(o408.value("calls"), "type,generation,refresh,refresh");
    EXPECT_EQ(o408.count(std::string(R"("POST", "path": ")") + kHavrikInstall), 1);

    // The refresh after a time-out hands back the link's interface, and later requests bind to
    // it: here one that does not exist, so the upload is never sent again.
    const Outcome moved = RunCase(
        "upload_refresh_hands_over_the_interface",
        HavrikScenario(Seq({HavrikTask("Completed", "OK", "Completed")}),
                       {Route("POST", kInventory, Seq({Json("408", "{}"), Json("201", "{}", Location(kAvailable))}))}),
        Args("install", {"bmctype=1", "gen=5", "refreshiface=nosuch0"}));
    // The interface name nosuch0 does not exist, so after the one refresh no further request goes
    // out: one POST, no install, and a result other than 0x0, with no particular code required.
    EXPECT_NE(moved.value("rc"), "0x0") << moved.out;
    EXPECT_EQ(moved.value("calls"), "type,generation,refresh") << moved.out;
    EXPECT_EQ(moved.count(R"("POST", "path": "/redfish/v1/UpdateService/FirmwareInventory")"), 1);
    EXPECT_EQ(moved.count(kHavrikInstall), 0);

    // Only the readiness route is given, and it answers NotReady; the run is expected to stop
    // before any request whose path contains kInventory.
    const Outcome notReady = RunCase(
        "havrik_not_ready", Scenario({Route("POST", kTsStatusUri, Seq({Json("200", R"({"Status":"NotReady"})")}))}),
        Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(notReady.value("rc"), "0xE000");
    EXPECT_EQ(notReady.count(kInventory), 0);
    EXPECT_NE(notReady.xarn.find("Havrik is not ready"), std::string::npos) << notReady.xarn;

    // A TierF upload accepted with 202 but without a Location leaves no task to follow, and the
    // run is expected to fail.
    const Outcome noLocation = RunCase(
        "multipart_no_task_location", Scenario({kHavrikReady, Route("POST", kMultipart, Seq({Json("202", "{}")}))}),
        Args("install", {"bmctype=1", "gen=6", "multipart=1", std::string("install=") + kMultipart}));
    EXPECT_EQ(noLocation.value("rc"), "0xE000");
}

TEST_F(RedfishUpdate, BmcTypeAndGeneration) {
    // Three ways to lose type or generation: a failing type query (typefail=1), and generations 9
    // and -1, outside the 0-7 range the swinventory case names. Each row has a complete TierE
    // scenario, so the empty journal shows that no request was made at all.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"typefail=1"}, {"gen=9"}, {"gen=-1"}}) {
        std::vector<std::string> all{"bmctype=1"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome o = RunCase("bmc_type_failure", HavrikScenario(Seq({HavrikTask("Completed", "OK", "Completed")})),
                                  Args("install", all));
        // args[0] tells the messages which row failed.
        EXPECT_EQ(o.value("rc"), "0xE000") << args[0];
        EXPECT_TRUE(o.journal.empty()) << args[0];  // no road is taken
        EXPECT_NE(o.xarn.find("Unable to retrieve BMC type or system generation information."), std::string::npos)
            << args[0];
    }
}

// The controller road (bmctype=2, gen=3) polling its task monitor. The calls value tells whether a
// reset wait happened: "type,generation" alone means none, and ipmi and usbnic entries show reset
// rounds.
TEST_F(RedfishUpdate, TaskMonitorAnswersAndResets) {
    const std::string monitor = "/redfish/v1/TaskService/TaskMonitors/9";
    // Builds the controller scenario with the monitor's answers. Readiness defaults to a single
    // Ready; monitor_gone passes Ready and then a drop, so readiness fails after the first check.
    auto controller = [&](const std::string& answers, std::vector<std::string> readyAnswers = {}) {
        if (readyAnswers.empty()) readyAnswers = {Json("200", R"({"Oem":{"Orvane":{"BMCReady":"Ready"}}})")};
        return Scenario({Route("GET", kBmcReadyUri, Seq(readyAnswers)),
                         Route("PATCH", "/redfish/v1/UpdateService", Seq({Json("200", "{}")})),
                         Route("POST", kMultipart, Seq({Json("202", "{}", Location(monitor))})),
                         Route("GET", monitor, answers)});
    };
    const std::vector<std::string> base{"bmctype=2", "gen=3", "multipart=1", std::string("install=") + kMultipart};
    // Appends case arguments such as jobmax or responsive after the shared controller arguments.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = base;
        all.insert(all.end(), more.begin(), more.end());
        return Args("install", all);
    };
    // Answers outside 2xx are a task not complete yet: no reset wait.
    const Outcome errors =
        RunCase("monitor_404_500",
                controller(Seq({Json("404", "{}"), Json("500", "{}"), ControllerTask("Completed", "OK")})), with({}));
    // The 404 and 500 answers are polled past: three GETs, the third meeting Completed, and no
    // IPMI or USB NIC calls.
    EXPECT_EQ(errors.value("rc"), "0x0") << errors.out;
    EXPECT_EQ(errors.count(std::string(R"("GET", "path": ")") + monitor), 3);
    EXPECT_EQ(errors.value("calls"), "type,generation");

    // A monitor link on another host is never followed, nor polled until the budget ends.
    const std::pair<std::string, std::string> foreigners[] = {
        {"monitor_refused_host", std::string("https://203.0.113.9:8443") + monitor},
        {"monitor_refused_user", "//evil@host" + monitor}};
    // Both Locations end in the monitor path, so a count of zero for that path shows it was not
    // requested from any host, and an empty sleeps value shows that no poll interval was waited.
    for (const auto& [name, foreign] : foreigners) {
        const Outcome refused = RunCase(
            name,
            Scenario({Route("GET", kBmcReadyUri, Seq({Json("200", R"({"Oem":{"Orvane":{"BMCReady":"Ready"}}})")})),
                      Route("PATCH", "/redfish/v1/UpdateService", Seq({Json("200", "{}")})),
                      Route("POST", kMultipart, Seq({Json("202", "{}", Location(foreign))}))}),
            with({}));
        EXPECT_EQ(refused.value("rc"), "0xE007") << foreign << refused.out;
        EXPECT_EQ(refused.count(monitor), 0) << foreign;
        EXPECT_EQ(refused.value("sleeps"), "") << foreign;
    }

    // A 2xx answer without a task state is a task not complete yet either.
    const Outcome stateless =
        RunCase("monitor_no_task_state",
                controller(Seq({Json("200", R"({"Id":"9"})"), Json("202", "{}"), ControllerTask("Completed", "OK")})),
                with({}));
    // Two 2xx answers without a task state, then Completed: three polls and no reset round.
    EXPECT_EQ(stateless.value("rc"), "0x0") << stateless.out;
    EXPECT_EQ(stateless.count(std::string(R"("GET", "path": ")") + monitor), 3);
    EXPECT_EQ(stateless.value("calls"), "type,generation");

    // jobmax=40 over jobint=10 gives four polls, all answered 404, and the same not-complete code
    // as in JobOutcomes.
    const Outcome spent =
        RunCase("monitor_404_always", controller(Seq({Json("404", "{}")})), with({"jobmax=40", "jobint=10"}));
    EXPECT_EQ(spent.value("rc"), "0xE008");
    EXPECT_EQ(spent.count(std::string(R"("GET", "path": ")") + monitor), 4);

    // The controller goes away and comes back: reset wait, link re-enabled, ready, polling resumes.
    const Outcome back = RunCase(
        "monitor_gone_and_back",
        controller(Seq({ControllerTask("Running", "OK"), kDrop, kDrop, kDrop, ControllerTask("Completed", "OK")})),
        with({"responsive=0,1"}));
    // responsive=0,1 scripts the IPMI side down and then up, giving one reset round. Five GETs:
    // the Running poll, three transfer attempts that meet the drops, then the poll that meets
    // Completed.
    EXPECT_EQ(back.value("rc"), "0x0") << back.out << back.log;
    EXPECT_EQ(back.value("calls"), "type,generation,ipmi-down,ipmi-up,usbnic-off,usbnic-on");
    EXPECT_EQ(back.count(std::string(R"("GET", "path": ")") + monitor), 5);

    // Gone for good: three reset rounds, then the readiness wait's failure is the result.
    const Outcome gone = RunCase("monitor_gone",
                                 controller(Seq({ControllerTask("Running", "OK"), kDrop}),
                                            {Json("200", R"({"Oem":{"Orvane":{"BMCReady":"Ready"}}})"), kDrop}),
                                 with({"responsive=0"}));
    // Only the 0xC prefix is fixed, because the readiness wait's own failure code is what comes
    // through.
    EXPECT_EQ(gone.value("rc").substr(0, 3), "0xC") << gone.out;
    EXPECT_EQ(gone.count(std::string(R"("GET", "path": ")") + monitor), 1 + 3);  // one poll, three transfer attempts
    const std::string calls = gone.value("calls");
    // Worked count: type and generation plus 18 entries in each of three rounds make 2 + 54 = 56
    // entries, hence 55 commas.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), ','), 1 + 3 * 18) << calls;  // 18 IPMI polls per round
}

// own is passed as the fourth HavrikTask field, the one other cases fill with "Firmware Update:
// BIOS"; a job of that name is the one followed across a reset.
TEST_F(RedfishUpdate, HavrikJobAcrossBmcReset) {
    const std::string own = "Havrik Firmware Update";
    auto args = [](std::vector<std::string> more) {
        std::vector<std::string> all{"bmctype=1", "gen=5"};
        all.insert(all.end(), more.begin(), more.end());
        return Args("install", all);
    };
    // A job for the BMC's own firmware: the BMC resets, comes back, its job service says done.
    const Outcome back = RunCase(
        "job_gone_and_back",
        HavrikScenario(
            Seq({HavrikTask("Running", "OK", "Running", own), kDrop}),
            {Route(
                "GET", kJobService,
                Seq({Json(
                    "200",
                    R"({"JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"Done after reset","MessageId":"RED064"}]})")}))}),
        args({"responsive=1"}));
    EXPECT_EQ(back.value("rc"), "0x0") << back.out << back.log;
    EXPECT_EQ(back.value("msgid"), "RED064");
    // With responsive=1, IPMI is up at both checks, then the USB NIC is cycled off and on before
    // the job service is read once.
    EXPECT_EQ(back.value("calls"), "type,generation,ipmi-up,ipmi-up,usbnic-off,usbnic-on");
    EXPECT_EQ(back.count(std::string(R"("GET", "path": ")") + kJobService), 1);

    // Any other job: a BMC that stops answering ends the follow-up.
    const Outcome gone =
        RunCase("job_gone", HavrikScenario(Seq({HavrikTask("Running", "OK", "Running"), kDrop})), args({}));
    // A job not named own ends at the drop with 0xE007, and the job service is not asked.
    EXPECT_EQ(gone.value("rc"), "0xE007");
    EXPECT_EQ(gone.count(kJobService), 0);

    // After a reset the job service's answers are read as such; a third reset need gives up.
    const Outcome again =
        RunCase("job_third_reset",
                HavrikScenario(Seq({HavrikTask("Running", "OK", "Running", own), kDrop}),
                               {Route("GET", kJobService,
                                      Seq({Json("200", R"({"JobState":"Running","JobStatus":"OK"})"), kDrop, kDrop,
                                           kDrop, Json("200", R"({"JobState":"Running","JobStatus":"OK"})"), kDrop}))}),
                args({"responsive=1"}));
    // The job service answers Running, three drops, Running, drop. Two reset rounds appear in
    // calls, and the run ends with the not-complete code rather than starting a third.
    EXPECT_EQ(again.value("rc"), "0xE008") << again.out;
    const std::string calls = again.value("calls");
    EXPECT_EQ(calls, "type,generation,ipmi-up,ipmi-up,usbnic-off,usbnic-on,ipmi-up,ipmi-up,usbnic-off,usbnic-on");
}

// The recorded pauses of a run, in seconds.
std::vector<long> Sleeps(const Outcome& o) {
    // Splits the comma list. An empty sleeps value gives an empty vector, because getline extracts
    // nothing from an empty stream; a non-numeric item makes std::stol throw.
    std::vector<long> out;
    std::istringstream in(o.value("sleeps"));
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stol(item));
    return out;
}
// The 0L start makes the sum a long; a plain 0 would make std::accumulate add in int.
long Total(const std::vector<long>& sleeps) { return std::accumulate(sleeps.begin(), sleeps.end(), 0L); }

// The controller's road to its task monitor, which gives `answers`.
std::string ControllerMonitor(const std::string& monitor, const std::string& answers) {
    // The same controller road as in TaskMonitorAnswersAndResets, but with the shared
    // kControllerReady route.
    return Scenario({kControllerReady, Route("PATCH", "/redfish/v1/UpdateService", Seq({Json("200", "{}")})),
                     Route("POST", kMultipart, Seq({Json("202", "{}", Location(monitor))})),
                     Route("GET", monitor, answers)});
}
// Shared arguments for the controller multipart road: bmctype=2, gen=3 and the multipart install
// target.
const std::vector<std::string> kControllerArgs{"bmctype=2", "gen=3", "multipart=1",
                                               std::string("install=") + kMultipart};

// A controller that never answers its task monitor again, while its IPMI side and readiness
// query do: three reset waits for the whole follow-up, not one for every poll of its budget.
TEST_F(RedfishUpdate, TaskMonitorNeverAnsweringEndsWithinItsBudget) {
    const std::string monitor = "/redfish/v1/TaskService/TaskMonitors/11";
    // Only kDrop is listed, so every transfer attempt on monitor 11 meets a drop.
    const Outcome o =
        RunCase("monitor_never_answers", ControllerMonitor(monitor, Seq({kDrop})), Args("install", kControllerArgs));
    EXPECT_EQ(o.value("rc"), "0xE008") << o.out;
    // Four polls of three transfer attempts each: the fourth finds the reset waits spent.
    EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + monitor), 4 * 3);
    // Three reset rounds, each an ipmi-up followed by the USB NIC cycled; no fourth round follows
    // the fourth poll.
    EXPECT_EQ(o.value("calls"),
              "type,generation,ipmi-up,usbnic-off,usbnic-on,ipmi-up,usbnic-off,usbnic-on,ipmi-up,usbnic-off,usbnic-on");
    EXPECT_EQ(o.count(kBmcReadyUri), 1 + 3);  // before the upload, then after each reset wait
    const std::vector<long> sleeps = Sleeps(o);
    // An upper bound of 40 + 120 + 75 = 235 seconds, whose terms scale with the counts above: four
    // polls, twelve transfer attempts and three reset rounds.
    EXPECT_LE(Total(sleeps), 4 * 10 + 4 * 3 * 10 + 3 * (20 + 5)) << o.value("sleeps");
}

// A busy BMC (503) mid-job is asked again, when it says so if it does; the job then completes.
TEST_F(RedfishUpdate, BusyAnswersToJobPollsAreNotFailures) {
    // busy carries no Retry-After, while busyFor45 asks for 45 seconds.
    const std::string busy = Json("503", R"({"error":"busy"})");
    const std::string busyFor45 = Json("503", R"({"error":"busy"})", R"({"Retry-After":"45"})");
    const std::string done = HavrikTask("Completed", "OK", "Completed");
    struct Case {
        const char* name;
        std::string answers;
        std::vector<std::string> args;
        const char* rc;
        int polls;
        long asked;  // a pause the BMC asked for, as recorded (0: none)
        long most;   // the most all pauses may add up to
    } cases[] = {
        {"job_503_then_done", Seq({HavrikTask("Running", "OK", "Running"), busy, done}), {}, "0x0", 3, 0, 60},
        {"job_503_retry_after_then_done", Seq({busyFor45, done}), {}, "0x0", 2, 45, 10 + 10 + 45},
        // Asked for longer than the budget: the pause stops where the budget ends.
        {"job_503_retry_after_beyond_budget",
         Seq({Json("503", "{}", R"({"Retry-After":"3600"})")}),
         {"jobmax=40", "jobint=10"},
         "0xE008",
         2,
         30,
         10 + 10 + 30 + 10},
    };
    // Each row runs TierE. The pause asked for must appear exactly once among the recorded sleeps,
    // and their sum must stay within most. In the beyond-budget row (jobmax=40, jobint=10), the
    // 3600 seconds asked for are expected to be recorded as 30, with two polls and the
    // not-complete code.
    for (const Case& c : cases) {
        std::vector<std::string> args{"bmctype=1", "gen=5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunCase(c.name, HavrikScenario(c.answers), Args("install", args));
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out << o.log;
        EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + kJob), c.polls) << c.name;
        const std::vector<long> sleeps = Sleeps(o);
        if (c.asked != 0) {
            EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), c.asked), 1) << c.name << o.value("sleeps");
        }
        EXPECT_LE(Total(sleeps), c.most) << c.name << ": " << o.value("sleeps");
    }
    // The TierF road follows its task the same way.
    const Outcome tierF =
        RunCase("tierF_task_503_then_done",
                Scenario({kHavrikReady,
                          Route("POST", kMultipart,
                                Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/JID_78"))})),
                          Route("GET", "/redfish/v1/TaskService/Tasks/JID_78", Seq({busy, done}))}),
                Args("install", {"bmctype=1", "gen=6", "multipart=1", std::string("install=") + kMultipart}));
    // TierF polls Tasks/JID_78, the monitor's id under Tasks: a busy answer followed by done must
    // still end in 0x0.
    EXPECT_EQ(tierF.value("rc"), "0x0") << tierF.out << tierF.log;
}

// Interim answers (100 Continue, 103 Early Hints) come with headers of their own, which the
// final answer's do not inherit: the upload's task and the busy job's pause are the final
// answer's.
TEST_F(RedfishUpdate, InterimAnswersLendTheFinalOneNoHeaders) {
    // Interim answers carrying their own Location, and for 103 also Retry-After 30; AfterInterim
    // puts them ahead of the final answer.
    const std::string proceed = Interim("100", R"({"Location":"/redfish/v1/TaskService/TaskMonitors/JID_100"})");
    const std::string hints =
        Interim("103", R"({"Location":"/redfish/v1/TaskService/TaskMonitors/JID_103","Retry-After":"30"})");
    const Outcome upload = RunCase(
        "interim_upload",
        Scenario(
            {kHavrikReady,
             Route("POST", kMultipart,
                   Seq({AfterInterim({proceed, hints},
                                     Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/JID_79")))})),
             Route("GET", "/redfish/v1/TaskService/Tasks/JID_79", Seq({HavrikTask("Completed", "OK", "Completed")}))}),
        Args("install", {"bmctype=1", "gen=6", "multipart=1", std::string("install=") + kMultipart}));
    EXPECT_EQ(upload.value("rc"), "0x0") << upload.out << upload.log;
    EXPECT_EQ(upload.count(R"("GET", "path": "/redfish/v1/TaskService/Tasks/JID_79")"), 1);
    // Neither interim Location appears in the journal, so the task followed is JID_79 from the
    // final 202.
    EXPECT_EQ(upload.count("JID_100"), 0);
    EXPECT_EQ(upload.count("JID_103"), 0);

    const Outcome busy = RunCase(
        "interim_retry_after",
        HavrikScenario(Seq({AfterInterim({hints}, Json("503", R"({"error":"busy"})", R"({"Retry-After":"45"})")),
                            HavrikTask("Completed", "OK", "Completed")})),
        Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(busy.value("rc"), "0x0") << busy.out << busy.log;
    const std::vector<long> sleeps = Sleeps(busy);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 45L), 1) << busy.value("sleeps");
    // The 30 from the interim 103 is not used as a pause; only the final answer's 45 is.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 30L), 0) << busy.value("sleeps");
}

// Task states of a task that is not over are polled again, whatever the first poll sees.
TEST_F(RedfishUpdate, TaskStatesNotFinalArePolledAgain) {
    const std::string monitor = "/redfish/v1/TaskService/TaskMonitors/12";
    const Outcome o =
        RunCase("monitor_new_then_completed",
                ControllerMonitor(monitor, Seq({ControllerTask("New", "OK"), ControllerTask("Pending", "OK"),
                                                ControllerTask("Stopping", "OK"), ControllerTask("Completed", "OK")})),
                Args("install", kControllerArgs));
    EXPECT_EQ(o.value("rc"), "0x0") << o.out << o.log;
    // New, Pending and Stopping each lead to another poll, and the fourth poll meets Completed.
    EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + monitor), 4);
}

// An inventory read the BMC refuses: its own message is what the record keeps.
TEST_F(RedfishUpdate, InventoryReadFailureKeepsTheBmcsMessage) {
    const Outcome o = RunCase(
        "tierE_inventory_refused",
        Scenario(
            {kHavrikReady,
             Route("GET", kInventory,
                   Seq({Json("400", R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"SUP0531",)"
                                    R"("Message":"The firmware inventory is locked by another session."}]}})")}))}),
        Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(o.value("rc"), "0xE190") << o.out;
    // The closing quote limits the match to the collection path itself, so a POST to a longer
    // FirmwareInventory path would not be counted.
    EXPECT_EQ(o.count(std::string(R"("POST", "path": ")") + kInventory + "\""), 0);  // nothing uploaded
    EXPECT_NE(o.xarn.find("The firmware inventory is locked by another session."), std::string::npos) << o.xarn;
    // The refusal's own text is expected in the record, not the text "empty response".
    EXPECT_EQ(o.xarn.find("empty response"), std::string::npos) << o.xarn;
}

TEST_F(RedfishUpdate, LongJobMessageIsCutForTheFrontEnd) {
    const std::string longMessage(300, 'm');
    const Outcome o =
        RunCase("long_message",
                HavrikScenario(
                    Seq({HavrikTask("Completed", "OK", "Completed", "Firmware Update: BIOS", "RED063", longMessage)})),
                Args("install", {"bmctype=1", "gen=5"}));
    EXPECT_EQ(o.value("rc"), "0x0");
    EXPECT_EQ(o.value("msg"), longMessage);
    // msg keeps all 300 characters, while msg255 holds only the first 255.
    EXPECT_EQ(o.value("msg255"), std::string(255, 'm'));
}

// Rows script the rollback POST. Only a 200 whose JSON response says Success, or a task that
// completes, gives 0x0; 201, 204 and 206 are expected to fail even with a Success body.
// "<missing>" marks an output key that was not written, unlike "", which was written empty.
TEST_F(RedfishUpdate, Rollback) {
    const std::string tierFTask = "/redfish/v1/TaskService/Tasks/RB_1";
    struct Case {
        const char* name;
        std::vector<std::string> routes;
        std::vector<std::string> args;
        const char* rc;
        const char* message;  // "<missing>" when none was handed out
        const char* messageId;
        // Whether the failure record must mention the firmware rollback operation.
        bool rollbackFailedRecord;
    } cases[] = {
        {"rollback_200_success",
         {Route("POST", kMultipart, Seq({Json("200", R"({"response":"Success"})")}))},
         {"bmctype=2"},
         "0x0",
         "Success",
         "",
         false},
        {"rollback_200_failed",
         {Route("POST", kMultipart, Seq({Json("200", R"({"response":"Failed"})")}))},
         {"bmctype=2"},
         "0xE000",
         "Failed",
         "",
         true},
        {"rollback_200_not_json",
         {Route("POST", kMultipart, Seq({Json("200", R"("<html>")")}))},
         {"bmctype=2"},
         "0xE000",
         "<missing>",
         "<missing>",
         true},
        {"rollback_202_no_location",
         {Route("POST", kMultipart, Seq({Json("202", "{}")}))},
         {"bmctype=2"},
         "0xE000",
         "<missing>",
         "<missing>",
         true},
        {"rollback_tierF_task",
         {Route("POST", "/redfish/v1/UpdateService/MultipartUpload",
                Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/RB_1"))})),
          Route("GET", tierFTask, Seq({ControllerTask("Running", "OK"), ControllerTask("Completed", "OK")}))},
         {"bmctype=1", "gen=6", "rollback=/redfish/v1/UpdateService/MultipartUpload"},
         "0x0",
         "completed",
         "Rollback Update successful",
         false},
        {"rollback_task_not_json",
         {Route("POST", kMultipart, Seq({Json("202", "{}", Location("/redfish/v1/TaskService/TaskMonitors/RB_2"))})),
          Route("GET", "/redfish/v1/TaskService/TaskMonitors/RB_2", Seq({Json("200", R"("busy")")}))},
         {"bmctype=2"},
         "0xE000",
         "",
         "",
         true},
        // Successes that tell nothing of the rollback's outcome.
        {"rollback_201",
         {Route("POST", kMultipart, Seq({Json("201", R"({"response":"Success"})")}))},
         {"bmctype=2"},
         "0xE000",
         "<missing>",
         "<missing>",
         true},
        {"rollback_204",
         {Route("POST", kMultipart, Seq({Json("204", R"("")")}))},
         {"bmctype=2"},
         "0xE000",
         "<missing>",
         "<missing>",
         true},
        {"rollback_206",
         {Route("POST", kMultipart, Seq({Json("206", R"({"response":"Success"})")}))},
         {"bmctype=2"},
         "0xE000",
         "<missing>",
         "<missing>",
         true},
        {"rollback_503_twice",
         {Route("POST", kMultipart, Seq({Json("503", "{}")}))},
         {"bmctype=2"},
         "0xE1F7",
         "<missing>",
         "<missing>",
         true},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, Scenario(c.routes), Args("rollback", c.args));
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out << o.log;
        EXPECT_EQ(o.value("msg"), c.message) << c.name;
        EXPECT_EQ(o.value("msgid"), c.messageId) << c.name;
        EXPECT_EQ(o.xarn.find("firmware rollback operation") != std::string::npos, c.rollbackFailedRecord)
            << c.name << o.xarn;
        // Every rollback POST is expected to send the form parts UpdateFile then UpdateParameters,
        // the reverse of the install roads' order; the two counts agree only if each POST carried
        // them.
        EXPECT_EQ(o.count(R"("parts": ["UpdateFile", "UpdateParameters"])"), o.count("\"POST\"")) << c.name;
    }
    // A time-out refreshes the link once, before the second and last attempt.
    const Outcome refreshed = RunCase(
        "rollback_408_then_408",
        Scenario({Route("POST", kMultipart,
                        Seq({Json("408", "{}"), Json("408", "{}"), Json("200", R"({"response":"Success"})")}))}),
        Args("rollback", {"bmctype=2"}));
    // Three answers are listed, but only two POSTs go out, so the 200 is not reached; the two
    // time-outs end the run, with one refresh between them.
    EXPECT_EQ(refreshed.value("rc"), "0xE198");
    EXPECT_EQ(refreshed.value("calls"), "type,generation,refresh");
    EXPECT_EQ(refreshed.count("\"POST\""), 2);
}

TEST_F(RedfishUpdate, SoftwareInventory) {
    const std::string installedBios = std::string(kInventory) + "/Installed-159-2.19.1";
    const std::string previousBios = std::string(kInventory) + "/Previous-159-2.18.0";
    const std::string installedNic = std::string(kInventory) + "/Installed-0-14.32";
    const std::string tierF = "/redfish/v1/UpdateService/Oem/Orvane/OrvaneSoftwareInventory";
    // Builds a collection answer whose Members are the given URIs; with no URIs the array is
    // empty, as in inventory_empty.
    auto members = [](const std::vector<std::string>& uris) {
        std::string joined;
        for (const auto& u : uris)
            joined += (joined.empty() ? "" : ",") + std::string(R"({"@odata.id":")") + u + R"("})";
        return Json("200", R"({"Members":[)" + joined + "]}");
    };
    // devices holds entries separated by ';' and fields separated by '|'. In these rows the first
    // four fields are name, version, component id and component type, so an entry without a
    // ComponentID, like the NIC, keeps an empty third field.
    struct Case {
        const char* name;
        std::vector<std::string> routes;
        std::vector<std::string> args;
        const char* rc;
        const char* devices;
        // Member URIs that must not be requested. TierE skips the Previous entry, and TierF reads
        // the Oem list instead of the members. TierF drops the Available entry and the one without
        // ComponentID; the controller drops the entry whose InstanceType is Available.
        std::vector<std::string> notFetched;
    } cases[] = {
        {"inventory_tierE",
         {kHavrikReady, Route("GET", kInventory, Seq({members({installedBios, previousBios, installedNic})})),
          Route(
              "GET", installedBios,
              Seq({Json(
                  "200",
                  R"({"Name":"BIOS","Version":"2.19.1","Oem":{"Orvane":{"OrvaneSoftwareInventory":{"ElementName":"System BIOS","ComponentType":"BIOS","ComponentID":"159"}}}})")})),
          Route(
              "GET", installedNic,
              Seq({Json(
                  "200",
                  R"({"Name":"NIC","Version":"14.32","Oem":{"Orvane":{"OrvaneSoftwareInventory":{"ComponentType":"FRMW","DeviceID":"1657","VendorID":"14E4"}}}})")}))},
         {"bmctype=1", "gen=5"},
         "0x0",
         "BIOS|2.19.1|159|BIOS|2|;NIC|14.32||FRMW|1|1657",
         {previousBios}},
        {"inventory_tierF",
         {kHavrikReady, Route("GET", kInventory, Seq({members({installedBios})})),
          Route(
              "GET", tierF,
              Seq({Json(
                  "200",
                  R"({"Members":[{"ElementName":"BIOS","Status":"Installed","Version":"1.4","ComponentID":"159","ComponentType":"BIOS"},{"ElementName":"Old BIOS","Status":"Available","Version":"1.3","ComponentID":"159"},{"ElementName":"Nameless","Status":"Installed","Version":"9"}]})")}))},
         {"bmctype=1", "gen=6"},
         "0x0",
         "BIOS|1.4|159|BIOS|2|",
         {installedBios}},
        {"inventory_controller",
         {Route("GET", kInventory,
                Seq({members({"/redfish/v1/UpdateService/FirmwareInventory/bios",
                              "/redfish/v1/UpdateService/FirmwareInventory/bmc",
                              "/redfish/v1/UpdateService/FirmwareInventory/staged"})})),
          Route(
              "GET", "/redfish/v1/UpdateService/FirmwareInventory/bios",
              Seq({Json(
                  "200",
                  R"({"Description":"Host BIOS","Version":"3.1","SoftwareId":"159","Oem":{"OrvaneOpenBMC":{"OrvaneOpenBMCSoftwareInventory":{"InstanceType":"Installed"}}}})")})),
          Route(
              "GET", "/redfish/v1/UpdateService/FirmwareInventory/bmc",
              Seq({Json(
                  "200",
                  R"({"Description":"BMC","Version":"1.0","SoftwareId":"25227","Oem":{"Orvane":{"InstanceType":"Installed"}}})")})),
          Route(
              "GET", "/redfish/v1/UpdateService/FirmwareInventory/staged",
              Seq({Json(
                  "200",
                  R"({"Description":"BMC","Version":"1.1","SoftwareId":"25227","Oem":{"Orvane":{"InstanceType":"Available"}}})")}))},
         {"bmctype=2", "gen=3"},
         "0x0",
         "Host BIOS|3.1|159|BIOS|2|;BMC|1.0|25227|FRMW|2|",
         {}},
        {"inventory_empty",
         {kHavrikReady, Route("GET", kInventory, Seq({members({})}))},
         {"bmctype=1", "gen=5"},
         "0x0",
         "",
         {}},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, Scenario(c.routes), Args("swinventory", c.args));
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out << o.log;
        EXPECT_EQ(o.value("devices"), c.devices) << c.name;
        // Quoting the URI stops a longer path from matching, since every member path starts with
        // kInventory.
        for (const auto& uri : c.notFetched) EXPECT_EQ(o.count("\"" + uri + "\""), 0) << c.name << ": " << uri;
    }
    // A generation outside 0-7 fails before any request, with the type failure in the record.
    const Outcome unknown =
        RunCase("inventory_generation_unknown", Scenario({}), Args("swinventory", {"bmctype=1", "gen=8"}));
    // Generation 8 is just past 0-7; the scenario has no routes and the journal stays empty, so
    // the run fails before any request and leaves devices empty.
    EXPECT_EQ(unknown.value("rc"), "0xE000") << unknown.out << unknown.log;
    EXPECT_EQ(unknown.value("devices"), "");
    EXPECT_TRUE(unknown.journal.empty());
    EXPECT_NE(unknown.xarn.find("Unable to retrieve BMC type or system generation information."), std::string::npos)
        << unknown.xarn;
}

}  // namespace
