// System information, readiness waits, system actions and the CRUD facade with the BMC
// permission query against the Redfish emulator. The facade's IPMI helper and USB NIC object are
// the driver's stand-ins, which report the emulator's loopback address as the BMC's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_rig.h"

namespace {

using namespace redfish_test;

// One POST route serves the tsstatus and remotestatus queries as well as the Havrik and TS
// readiness waits.
const std::string kTS =
    "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneTSService/Actions/"
    "OrvaneTSService.GetRemoteServicesAPIStatus";
const std::string kBmc = "/redfish/v1/Managers/bmc";
const std::string kSystem = "/redfish/v1/Systems/System.Embedded.1";
const std::string kGeneration = "/redfish/v1/Systems/System.Embedded.1/Oem/Orvane/OrvaneSystem/System.Embedded.1";
const std::string kPermissions = "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneAttributes/Havrik.Embedded.1";
const std::string kJobs = "/redfish/v1/Managers/Havrik.Embedded.1/Jobs";

// One emulator answer: an HTTP status and a body text that must already be escaped for use inside
// a JSON string.
std::string Json(int status, const std::string& escapedBody) {
    return R"({"status":)" + std::to_string(status) + R"(,"body":")" + escapedBody + R"("})";
}
// Answers are served in list order. A route with one answer serves it to all 25 queries of a wait,
// so the last answer repeats once the list is used up.
std::string Answers(const std::vector<std::string>& answers) {
    std::string joined;
    for (const auto& a : answers) joined += (joined.empty() ? "" : ",") + a;
    return "[" + joined + "]";
}
// Repeat("30", 3) gives "30,30,30", the same form as the driver's sleeps line.
std::string Repeat(const std::string& value, int times) {
    std::string joined;
    for (int i = 0; i < times; ++i) joined += (joined.empty() ? "" : ",") + value;
    return joined;
}

// TSStatus is Ready but Status is Busy: the Havrik wait keeps waiting on this answer, while the TS
// wait accepts it on the first query.
const std::string kTSBusy = Json(200, R"({\"TSStatus\":\"Ready\",\"Status\":\"Busy\"})");
const std::string kTSReady = Json(200, R"({\"TSStatus\":\"Ready\",\"Status\":\"Ready\"})");
// The text "NotReady" is not a ready value. kBmcReady uses the boolean true instead.
const std::string kBmcNotReady = Json(200, R"({\"Oem\":{\"Orvane\":{\"BMCReady\":\"NotReady\"}}})");
const std::string kBmcReady = Json(200, R"({\"Oem\":{\"Orvane\":{\"BMCReady\":true}}})");

class RedfishSystem : public ::testing::Test {
protected:
    // Runs once, before any case of the suite.
    static void SetUpTestSuite() { MakePki(); }

    // Prefixes each case name with "system/" and runs the system driver binary named by the build.
    static Outcome Run(const std::string& name, const std::string& scenario, const std::vector<std::string>& args) {
        Options options;
        options.driver = REDFISH_SYS_DRIVER;
        return RunCase("system/" + name, scenario, args, options);
    }
};

TEST_F(RedfishSystem, QueriesReadTheirAnswers) {
    const std::string scenario = Scenario({
        Route("GET", kSystem, Answers({Json(200, R"({\"Oem\":{\"Orvane\":{\"OrvaneSystem\":{\"SystemID\":1234}}}})")})),
        Route("GET", "/redfish/v1/Managers/Havrik.Embedded.1",
              Answers({Json(200, R"({\"FirmwareVersion\":\"7.10.30.00\"})")})),
        Route("POST", kTS, Answers({kTSBusy})),
        Route("GET", kBmc, Answers({kBmcReady})),
    });
    // key and value name one printed line of the driver. request is a text that must occur exactly
    // once in the single journal entry, so each query sends one request only.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* key;
        const char* value;
        const char* request;
    } cases[] = {
        {"system_id", {"op=sysid"}, "systemid", "04d2", "\"GET\""},
        {"firmware", {"op=havrikinfo"}, "firmware", "7.10.30.00", "\"GET\""},
        {"ts_status", {"op=tsstatus"}, "tsstatus", "Ready", "\"Content-Type:application/json\""},
        {"remote_status", {"op=remotestatus"}, "status", "Busy", "\"body\": \"{\\n}\""},
        {"bmc_ready", {"op=bmcready"}, "rc", "0x0", "\"Authorization:bearer tok-456\""},
    };
    // Every case runs against the same scenario; each op hits only its own route.
    for (const Case& c : cases) {
        const Outcome o = Run(c.name, scenario, c.args);
        EXPECT_EQ(o.value(c.key), c.value) << c.name << "\n" << o.out;
        ASSERT_EQ(o.journal.size(), 1u) << c.name;
        EXPECT_EQ(o.count(c.request), 1) << c.name << "\n" << o.journal[0];
    }

    // The system route answers 200 with a body that is not JSON, and the TS route answers 500.
    const std::string broken = Scenario(
        {Route("GET", kSystem, Answers({Json(200, "not json")})), Route("POST", kTS, Answers({Json(500, "{}")}))});
    const Outcome notJson = Run("system_id_not_json", broken, {"op=sysid"});
    // A body that is not JSON yields an error rc and no result object, so the driver prints no
    // systemid line.
    EXPECT_EQ(notJson.value("rc"), "0xE006");
    EXPECT_EQ(notJson.value("systemid"), "<missing>");
    const Outcome failed = Run("ts_status_500", broken, {"op=tsstatus"});
    EXPECT_EQ(failed.value("rc"), "0xE1F4");
    EXPECT_EQ(failed.value("tsstatus"), "<missing>");
    // With an empty host the query fails before any request, so the journal stays empty.
    const Outcome noHost = Run("no_host", broken, {"op=havrikinfo", "host="});
    EXPECT_EQ(noHost.value("rc"), "0xE000");
    EXPECT_TRUE(noHost.journal.empty());
}

TEST_F(RedfishSystem, ReadinessWaitsPaceAndBoundTheirQueries) {
    // Worked numbers: max 720 over interval 30 gives 24, plus the first query makes 25 queries,
    // each followed by a 30 s pause. max=60 gives 3 queries and 3 pauses. A ready third answer
    // gives only 2 pauses, since no pause follows a ready answer. With interval=0 there is one
    // query, no pause, and a failure rc.
    struct Case {
        const char* name;
        std::string responses;  // of the query's route
        std::vector<std::string> args;
        const char* rc;
        int requests;
        std::string sleeps;
    } cases[] = {
        {"havrik_never_ready", Answers({kTSBusy}), {"op=waithavrik"}, "0xE000", 25, Repeat("30", 25)},
        {"havrik_ready_third", Answers({kTSBusy, kTSBusy, kTSReady}), {"op=waithavrik"}, "0x0", 3, "30,30"},
        {"ts_ready_on_ts_status", Answers({kTSBusy}), {"op=waitts"}, "0x0", 1, ""},
        {"havrik_short_maximum", Answers({kTSBusy}), {"op=waithavrik", "max=60"}, "0xE000", 3, "30,30,30"},
        {"havrik_flag_clear", Answers({kTSBusy}), {"op=waithavrik", "havrikwait=0"}, "0x0", 0, ""},
        {"ts_no_settings", Answers({kTSBusy}), {"op=waitts", "settings=0"}, "0x0", 0, ""},
        {"zbm_on_its_own_flag", Answers({kBmcNotReady, kBmcReady}), {"op=waitzbm", "havrikwait=0"}, "0x0", 2, "30"},
        {"zbm_flag_clear", Answers({kBmcNotReady}), {"op=waitzbm", "zbmwait=0"}, "0x0", 0, ""},
        {"zbm_last_code",
         Answers({Json(200, "busy")}),
         {"op=waitzbm", "max=30", "interval=15"},
         "0xE006",
         3,
         "15,15,15"},
        {"zbm_zero_interval", Answers({kBmcNotReady}), {"op=waitzbm", "interval=0"}, "0xE000", 1, ""},
    };
    // Both routes get the same answers, and each op queries only one of them, so the other route
    // stays unused.
    for (const Case& c : cases) {
        const std::string scenario = Scenario({Route("POST", kTS, c.responses), Route("GET", kBmc, c.responses)});
        const Outcome o = Run(c.name, scenario, c.args);
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        EXPECT_EQ(static_cast<int>(o.journal.size()), c.requests) << c.name;
        EXPECT_EQ(o.value("sleeps"), c.sleeps) << c.name;
    }

    // A TS service that never answers keeps the wait going until the maximum.
    const Outcome silent = Run("ts_no_answer", Scenario({}), {"op=waitts", "port=8444", "max=60"});
    EXPECT_EQ(silent.value("rc"), "0xE000");
    EXPECT_EQ(silent.value("sleeps"), "30,30,30");
    // The log text is matched verbatim, including its wording.
    EXPECT_NE(silent.log.find("waitTillTSReady TS is not ready. Waiting for 90 havingwith max wait time 60"),
              std::string::npos);
}

TEST_F(RedfishSystem, GenerationQueryRetriesBusyAnswers) {
    const Outcome ready =
        Run("generation_tierg",
            Scenario({Route("GET", kGeneration, Answers({Json(200, R"({\"SystemGeneration\":\"17G TierG\"})")}))}),
            {"op=generation"});
    // "17G TierG" maps to 7 with a single request and no retry.
    EXPECT_EQ(ready.value("rc"), "7");
    EXPECT_EQ(ready.journal.size(), 1u);

    // Each of the four queries is a retrying GET of eleven passes, followed by its own pause.
    const Outcome busy =
        Run("generation_503",
            Scenario({Route("GET", kGeneration, Answers({Json(503, R"({\"SystemGeneration\":\"TierF\"})")}))}),
            {"op=generation"});
    // The result 6 matches the TierF body even though every answer had status 503.
    EXPECT_EQ(busy.value("rc"), "6");
    // 44 = 4 queries × 11 passes each.
    EXPECT_EQ(busy.journal.size(), 44u);
    // 48 pauses of 10 s = 12 per query.
    EXPECT_EQ(busy.value("sleeps"), Repeat("10", 48));
}

// A 204 answer counts as success. The single request carries the JSON content type, the bearer
// token and a ForceRestart body.
TEST_F(RedfishSystem, ResetAndJobQueue) {
    const Outcome reset =
        Run("reset",
            Scenario({Route("POST", "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset",
                            Answers({Json(204, "")}))}),
            {"op=reset"});
    EXPECT_EQ(reset.value("rc"), "0x0");
    ASSERT_EQ(reset.journal.size(), 1u);
    EXPECT_EQ(reset.count("\"Content-Type:application/json\""), 1) << reset.journal[0];
    EXPECT_EQ(reset.count("\"Authorization:bearer tok-456\""), 1);
    EXPECT_EQ(reset.count(R"("body": "{\n\t\"ResetType\":\t\"ForceRestart\"\n}")"), 1) << reset.journal[0];

    const std::string queue =
        Json(200, R"({\"Members\":[{\"@odata.id\":\"/jobs/JID_1\"},{\"@odata.id\":\"/jobs/JID_2\"},)"
                  R"({\"@odata.id\":\"/jobs/JID_3\"},{\"@odata.id\":\"/jobs/JID_4\"}]})");
    const std::string firmware = Json(200, R"({\"JobType\":\"FirmwareUpdate\"})");
    // JID_2 and JID_3 have no DELETE route. A delete sent to either would show up in the DELETE
    // count below.
    const std::string scenario = Scenario({
        Route("GET", kJobs, Answers({queue})),
        Route("GET", "/jobs/JID_1", Answers({firmware})),
        Route("GET", "/jobs/JID_2", Answers({Json(200, R"({\"JobType\":\"firmwareupdate\"})")})),
        Route("GET", "/jobs/JID_3", Answers({Json(200, R"({\"JobType\":\"RAIDConfiguration\"})")})),
        Route("GET", "/jobs/JID_4", Answers({firmware})),
        Route("DELETE", "/jobs/JID_1", Answers({Json(500, "{}")})),
        Route("DELETE", "/jobs/JID_4", Answers({Json(200, "{}")})),
    });
    const Outcome jobs = Run("delete_jobs", scenario, {"op=deletejobs"});
    // A failed delete of JID_1 gives an error rc, but JID_4 is still deleted afterwards.
    EXPECT_EQ(jobs.value("rc"), "0xE011");
    // 5 GETs = the queue plus one per member.
    EXPECT_EQ(jobs.count("\"GET\""), 5);
    EXPECT_EQ(jobs.count("\"DELETE\", \"path\": \"/jobs/JID_1\""), 1);
    EXPECT_EQ(jobs.count("\"DELETE\", \"path\": \"/jobs/JID_4\""), 1);
    // Exactly two deletes: the JobType comparison is exact, so "firmwareupdate" and
    // "RAIDConfiguration" are skipped.
    EXPECT_EQ(jobs.count("\"DELETE\""), 2);
    EXPECT_NE(jobs.log.find("Could not delete Job URL: /jobs/JID_1"), std::string::npos);

    const Outcome empty =
        Run("delete_jobs_empty", Scenario({Route("GET", kJobs, Answers({Json(200, R"({\"Members\":[]})")}))}),
            {"op=deletejobs"});
    // An empty Members list is a success after the queue GET alone.
    EXPECT_EQ(empty.value("rc"), "0x0");
    EXPECT_EQ(empty.journal.size(), 1u);
}

// The facade's four request kinds after the Havrik readiness wait, and what an unknown kind does.
TEST_F(RedfishSystem, CrudFacadeRequestKinds) {
    // Any file readable on the test machine will do, because only the multipart layout of the
    // upload is checked, not its content.
    const std::string file = "/usr/share/common-licenses/GPL-3";
    const std::string scenario = Scenario({
        Route("POST", kTS, Answers({kTSReady})),
        Route("GET", "/redfish/v1/Things", Answers({Json(200, R"({\"Name\":\"thing\"})")})),
        Route("POST", "/redfish/v1/Things", Answers({Json(201, R"({\"Id\":\"7\"})")})),
        Route("POST", "/upload", Answers({Json(202, "{}")})),
    });
    // Kind 3 sends form parts. Kind 4 sends the file and its parameters as two parts when post is
    // given, and the file without parts when it is not.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* rc;
        const char* needle;  // in the journal line of the request
    } cases[] = {
        {"crud_get", {"kind=1", "uri=/redfish/v1/Things"}, "200", "\"GET\", \"path\": \"/redfish/v1/Things\""},
        {"crud_post",
         {"kind=2", "uri=/redfish/v1/Things", "post={\"A\":1}"},
         "201",
         "\"Content-Type:application/json\""},
        {"crud_form_upload",
         {"kind=3", "uri=/upload", "file=" + file},
         "202",
         R"("parts": ["sendfile", "filename", "submit"])"},
        {"crud_upload_json",
         {"kind=4", "uri=/upload", "file=" + file, "post={\"Targets\":[]}"},
         "202",
         R"("parts": ["UpdateFile", "UpdateParameters"])"},
        {"crud_upload_raw", {"kind=4", "uri=/upload", "file=" + file}, "202", R"("parts": [])"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"op=crud"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Run(c.name, scenario, args);
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        EXPECT_EQ(o.value("header"), "yes") << c.name;
        // Two requests: the Havrik wait's TS query first, then the request itself.
        ASSERT_EQ(o.journal.size(), 2u) << c.name;
        EXPECT_NE(o.journal[0].find(kTS), std::string::npos) << c.name;  // the wait comes first
        EXPECT_NE(o.journal[1].find(c.needle), std::string::npos) << c.name << "\n" << o.journal[1];
        // Both requests carry the token.
        EXPECT_EQ(o.count("\"Authorization:bearer tok-456\""), 2) << c.name;
        // The link is switched on before the request and switched off after it.
        EXPECT_NE(o.out.find("usbnic=enable\nusbnic=disable\n"), std::string::npos) << c.name;
        // The token is never written to the library log.
        EXPECT_EQ(o.log.find("tok-456"), std::string::npos) << c.name;
    }
    const Outcome get = Run("crud_get_response", scenario, {"op=crud", "kind=1", "uri=/redfish/v1/Things"});
    // The printed response is the unescaped body that the emulator sent.
    EXPECT_EQ(get.value("response"), R"({"Name":"thing"})");

    // Kind 5 gives rc 0, leaves the response untouched and sends only the wait's query, yet the
    // link is still switched off.
    const Outcome unknown = Run("crud_unknown_kind", scenario, {"op=crud", "kind=5", "uri=/redfish/v1/Things"});
    EXPECT_EQ(unknown.value("rc"), "0");
    EXPECT_EQ(unknown.value("response"), "<none>");
    EXPECT_EQ(unknown.journal.size(), 1u);
    EXPECT_NE(unknown.out.find("usbnic=disable"), std::string::npos);
    EXPECT_NE(unknown.log.find("QRNRedfishCRUDOperation::ExecuteRedfishCall() CreateRedfishInterfaceObj Failed"),
              std::string::npos);
}

TEST_F(RedfishSystem, CrudFacadeSetUpAndAddresses) {
    // Type 1 (the default) waits on the busy TS route and gives up. Type 2 skips that wait and
    // polls the BMC route: NotReady, a 30 s pause, Ready, then the request, making 3 requests.
    // Type 0 waits for nothing.
    const std::string scenario = Scenario({
        Route("POST", kTS, Answers({kTSBusy})),
        Route("GET", kBmc, Answers({kBmcNotReady, kBmcReady})),
        Route("GET", "/redfish/v1/Things", Answers({Json(200, "{}")})),
    });
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* rc;
        int requests;
        bool disabled;  // the link was switched off again
        std::string sleeps;
    } cases[] = {
        // A Havrik that never becomes ready: 25 queries 30 s apart, no request.
        {"not_ready", {}, "-1", 25, true, Repeat("30", 25)},
        {"openbmc_waits_for_bmc", {"bmctype=2"}, "200", 3, true, "30"},
        {"unknown_type_no_wait", {"bmctype=0"}, "200", 1, true, ""},
        // A failed enable may have left the link on: the object is asked to switch off what
        // it switched on (the real one does nothing when it switched nothing).
        {"link_not_enabled", {"nicrc=3"}, "0", 0, true, ""},
        {"no_link_object", {"usbnic=0"}, "0", 0, false, ""},
        {"token_out_of_memory", {"oauth=nomem"}, "0", 0, true, ""},
        // An IPv6 address needs brackets in the URL, an IPv4 address must stay bare.
        {"ipv6_link", {"bmctype=0", "nicaddr=::1"}, "200", 1, true, ""},
        {"ipv4_link", {"bmctype=0", "nicaddr=127.0.0.1"}, "200", 1, true, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"op=crud", "kind=1", "uri=/redfish/v1/Things"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each case adds its arguments after a GET of the Things route.
        const Outcome o = Run(c.name, scenario, args);
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        EXPECT_EQ(static_cast<int>(o.journal.size()), c.requests) << c.name;
        EXPECT_EQ(o.out.find("usbnic=disable") != std::string::npos, c.disabled) << c.name;
        EXPECT_EQ(o.value("sleeps"), c.sleeps) << c.name;
    }
    const Outcome v6 = Run("ipv6_log", scenario, {"op=crud", "bmctype=0", "nicaddr=::1", "uri=/redfish/v1/Things"});
    // The log shows the IPv6 address in brackets, as it appears in the URL.
    EXPECT_NE(v6.log.find("QRNRedfishCRUDOperation::USBNicInterfaceEnable :: [::1]"), std::string::npos);

    // Without a token object the request goes out without a token.
    const Outcome noToken = Run("no_token", scenario, {"op=crud", "bmctype=0", "oauth=none", "uri=/redfish/v1/Things"});
    EXPECT_EQ(noToken.value("rc"), "200");
    // No Authorization header is sent at all, rather than an empty one.
    EXPECT_EQ(noToken.count("Authorization"), 0);
}

TEST_F(RedfishSystem, PermissionQuery) {
    // The four attribute names are appended to the URL of every permission GET.
    const std::string select =
        "?$select=Attributes/IDModule.1.AllowUpdate,Attributes/IDModule.1.BrandStatus,"
        "Attributes/IDModule.1.AllowBIOSUpdate,Attributes/IDModule.1.AllowHAVRIKUpdate";
    // Branded, with BIOS updates disabled: 61 = 0b111101, so only bit 1 is clear.
    const std::string biosRefused =
        Json(200, R"({\"Attributes\":{\"IDModule.1.BrandStatus\":1,\"IDModule.1.AllowUpdate\":\"Enabled\",)"
                  R"(\"IDModule.1.AllowBIOSUpdate\":\"Disabled\",\"IDModule.1.AllowHAVRIKUpdate\":\"Enabled\"}})");
    // BrandStatus 0 leaves every bit set: 63 = 0b111111.
    const std::string allowed = Json(200, R"({\"Attributes\":{\"IDModule.1.BrandStatus\":0}})");
    // A 404 is retried, 11 GETs in all, and leaves bit 5 clear: 31 = 0b011111.
    const std::string missing = Json(404, "{}");
    // Type 2 and an unreadable type give 15 = 0b001111 with no request. A failed link gives 31,
    // also with no request.
    struct Case {
        const char* name;
        std::string answers;
        std::vector<std::string> args;
        const char* bits;
        int gets;
    } cases[] = {
        {"perm_bios_refused", Answers({biosRefused}), {}, "61", 1},
        {"perm_allowed", Answers({allowed}), {}, "63", 1},
        {"perm_not_found", Answers({missing}), {}, "31", 11},
        {"perm_openbmc", Answers({biosRefused}), {"bmctype=2"}, "15", 0},
        {"perm_type_unreadable", Answers({biosRefused}), {"typerc=1"}, "15", 0},
        {"perm_link_fails", Answers({biosRefused}), {"nicrc=3"}, "31", 0},
        // A failed query leaves bit 5 clear for the next one, even when that one is answered.
        {"perm_second_query", Answers({Repeat(missing, 11), allowed}), {"repeat=2"}, "31,31", 12},
        {"perm_ipv6", Answers({biosRefused}), {"nicaddr=::1"}, "61", 1},
    };
    for (const Case& c : cases) {
        const std::string scenario =
            Scenario({Route("POST", kTS, Answers({kTSReady})), Route("GET", kPermissions, c.answers)});
        std::vector<std::string> args{"op=permissions"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Run(c.name, scenario, args);
        EXPECT_EQ(o.value("rc"), c.bits) << c.name << "\n" << o.out;
        // Counts GETs of the exact URL, including the select string.
        EXPECT_EQ(o.count("\"GET\", \"path\": \"" + kPermissions + select + "\""), c.gets) << c.name;
    }

    // A Havrik that does not become ready: bit 4 set, bit 5 clear, no permission request.
    const Outcome busy = Run("perm_not_ready", Scenario({Route("POST", kTS, Answers({kTSBusy}))}), {"op=permissions"});
    // 31 = 0b011111, with no GET sent.
    EXPECT_EQ(busy.value("rc"), "31");
    EXPECT_EQ(busy.count("\"GET\""), 0);
}

}  // namespace
