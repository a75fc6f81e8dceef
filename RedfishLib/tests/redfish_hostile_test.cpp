// The HTTPS transport against a hostile BMC: answers without end or at a trickle, redirects off
// the BMC (another port, plain http, another host name) and in a loop, header names in another
// letter case. The real transport runs in the driver (short deadlines: 10 s for a request, 20 s
// for an upload) against the emulator in the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "https_rig.h"
#include "sandbox/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace redfish_test;

// The limit is 2^24 bytes (16 MiB), and the next constant is one byte more. Both are kept as
// decimal text because they are pasted into emulator JSON and compared with the driver's printed
// output and log.
constexpr char kAnswerLimit[] = "16777216";
constexpr char kAnswerLimitAndOne[] = "16777217";
// How long the emulator keeps a trickle going: far beyond the deadlines, so only they end it.
constexpr char kTrickleFor[] = "60";

// This is the service root each case queries afterwards through next=, and its answer sets rc2.
const std::string kRoot = Route("GET", "/redfish/v1", Seq({Json("200", R"("root")")}));

// Wraps one answer's fields in a JSON array, the emulator's list of answers for a route, here
// holding a single entry.
std::string Answer(const std::string& fields) { return "[{" + fields + "}]"; }

// MakePki runs once for the suite, before its first test.
class RedfishHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakePki(); }
};

// A body of exactly the limit is read in full and its size reported. One byte more, or a body that
// never ends, is abandoned with 0xC017 and no size, and the abandonment is logged. rc2 checks that
// a later request in the same process still succeeds.
TEST_F(RedfishHostile, AnswerBodiesAreCappedAt16MiB) {
    const std::string scenario =
        Scenario({kRoot, Route("POST", "/exact", Answer(std::string(R"("status":200,"size":)") + kAnswerLimit)),
                  Route("POST", "/over", Answer(std::string(R"("status":200,"size":)") + kAnswerLimitAndOne)),
                  Route("POST", "/endless", Answer(R"("status":200,"endless":true)"))});
    struct Case {
        const char* name;
        const char* path;
        const char* rc;
        const char* size;
        bool logged;
    } cases[] = {
        {"body_at_the_limit", "/exact", "0x0", kAnswerLimit, false},
        {"body_over_the_limit", "/over", "0xC017", "<missing>", true},
        {"body_without_end", "/endless", "0xC017", "<missing>", true},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, scenario, {"op=post", std::string("path=") + c.path, "next=/redfish/v1"});
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        EXPECT_EQ(o.value("bodysize"), c.size) << c.name;
        EXPECT_EQ(
            o.log.find(std::string("exceeds ") + kAnswerLimit + " bytes: transfer abandoned") != std::string::npos,
            c.logged)
            << c.name << "\n"
            << o.log;
        EXPECT_EQ(o.value("rc2"), "0x0") << c.name;  // the process goes on and talks to the BMC again
    }
}

// Each case must end with 0xC01C, and its duration must fall between the bounds, which bracket the
// request and upload deadlines with some slack. The single GET of the root afterwards shows the
// next request got through once the trickle was cut off.
TEST_F(RedfishHostile, ATrickleEndsAtTheDeadlineAndFreesTheTransferLock) {
    const std::string trickle = Answer(std::string(R"("status":200,"trickle":4,"for":)") + kTrickleFor);
    const std::string scenario = Scenario({kRoot, Route("POST", "/slow", trickle), Route("POST", "/upload", trickle)});
    const std::string file = "/usr/share/common-licenses/GPL-3";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double atLeast;
        double below;
    } cases[] = {
        {"trickle_request", {"op=post", "path=/slow", "next=/redfish/v1"}, 9.5, 18},
        {"trickle_upload", {"op=uploadraw", "path=/upload", "file=" + file, "next=/redfish/v1"}, 19.5, 35},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, scenario, c.args);
        EXPECT_EQ(o.value("rc"), "0xC01C") << c.name << "\n" << o.out;
        // std::stod throws on "<missing>", so a missing duration is read as 0 and shows up as a
        // failed lower bound instead of an exception.
        const double seconds = std::stod(o.value("seconds") == "<missing>" ? "0" : o.value("seconds"));
        EXPECT_GE(seconds, c.atLeast) << c.name;
        EXPECT_LT(seconds, c.below) << c.name;
        EXPECT_EQ(o.value("rc2"), "0x0") << c.name;
        EXPECT_EQ(o.count(R"("GET", "path": "/redfish/v1")"), 1) << c.name;
    }
}

// Redirect answers of the emulator: status and Location.
std::string Redirect(const std::string& status, const std::string& location) {
    // A single emulator answer with the given status, an empty JSON body and a Location header.
    return Seq({Json(status, "{}", Location(location))});
}

// A redirect to another port, to plain http or to another host name is not followed. It ends with
// 0xE12E, hands back the redirect answer with its Location, and nothing reaches the target. A loop
// stops after five hops. Redirects on the BMC are followed, including to its IPv6 address written
// in another form. A 307 from an install POST is followed only on the BMC (0xE133 otherwise) and
// resends the body. A 303 ends with 0xE12F and no GET is made.
TEST_F(RedfishHostile, RedirectsStayOnTheBmc) {
    const std::string scenario = Scenario({
        kRoot,
        Route("GET", "/to/other_port", Redirect("302", "https://127.0.0.1:8444/redfish/v1")),
        Route("GET", "/to/http", Redirect("302", "http://127.0.0.1:8080/redfish/v1")),
        Route("GET", "/to/other_name", Redirect("302", "https://localhost:8443/redfish/v1")),
        Route("GET", "/to/loop", Redirect("302", "/to/loop")),
        Route("GET", "/to/own", Redirect("301", "https://127.0.0.1:8443/to/next")),
        Route("GET", "/to/next", Seq({Json("200", R"({"Done":true})", Location("/redfish/v1/TaskService/Tasks/9"))})),
        Route("GET", "/to/v6", Redirect("302", "https://[::1]:8443/redfish/v1")),
        Route("POST", "/install", Redirect("307", "https://127.0.0.1:8444/install")),
        Route("POST", "/install/moved", Redirect("307", "/install/here")),
        Route("POST", "/install/here", Seq({Json("202", "{}", Location("/redfish/v1/TaskService/Tasks/3"))})),
        Route("POST", "/install/see_other", Redirect("303", "/redfish/v1")),
    });
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* rc;
        const char* location;  // of the answer handed back
        std::vector<std::pair<std::string, int>> journal;
    } cases[] = {
        {"redirect_other_port",
         {"op=get", "path=/to/other_port", "retry=0"},
         "0xE12E",
         "https://127.0.0.1:8444/redfish/v1",
         {{R"("port": 8444)", 0}}},
        {"redirect_plain_http",
         {"op=get", "path=/to/http", "retry=0"},
         "0xE12E",
         "http://127.0.0.1:8080/redfish/v1",
         {{R"("port": 8080)", 0}}},
        {"redirect_other_name",
         {"op=get", "path=/to/other_name", "retry=0"},
         "0xE12E",
         "https://localhost:8443/redfish/v1",
         {{R"("path": "/redfish/v1")", 0}}},
        // The request and five hops; the sixth redirect is the answer.
        {"redirect_loop", {"op=get", "path=/to/loop", "retry=0"}, "0xE12E", "/to/loop", {{R"("path": "/to/loop")", 6}}},
        {"redirect_on_the_bmc",
         {"op=get", "path=/to/own"},
         "0x0",
         "/redfish/v1/TaskService/Tasks/9",
         {{R"("path": "/to/next")", 1}}},
        // The BMC's own address written otherwise is the BMC.
        {"redirect_compressed_ipv6",
         {"op=get", "host=0:0:0:0:0:0:0:1", "path=/to/v6"},
         "0x0",
         "<missing>",
         {{R"("path": "/redfish/v1")", 1}}},
        {"install_307_elsewhere",
         {"op=post", "path=/install", "body={\"Install\":1}"},
         "0xE133",
         "https://127.0.0.1:8444/install",
         {{R"("port": 8444)", 0}}},
        {"install_307_on_the_bmc",
         {"op=post", "path=/install/moved", "body={\"Install\":2}"},
         "0x0",
         "/redfish/v1/TaskService/Tasks/3",
         {{R"("path": "/install/here")", 1}, {R"("body": "{\"Install\":2}")", 2}}},
        {"install_303_not_turned_into_get",
         {"op=post", "path=/install/see_other"},
         "0xE12F",
         "/redfish/v1",
         {{R"("GET")", 0}}},
    };
    // The emulator also listens on 8444 and on plain 8080, so a followed redirect would show in
    // the journal; the zero counts prove that it did not happen.
    Options listeners;
    listeners.emulatorArgs = "--extra-port 8444 --plain-port 8080";
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, scenario, c.args, listeners);
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out << o.log;
        EXPECT_EQ(o.value("location"), c.location) << c.name;
        for (const auto& [needle, count] : c.journal) EXPECT_EQ(o.count(needle), count) << c.name << ": " << needle;
    }
}

// The host is given in full form while the URL uses [::1]. The two are the same address, so one
// GET with only the path part is sent. An absolute URL for [::2] is refused with 0xE000 before any
// request reaches the emulator.
TEST_F(RedfishHostile, AbsoluteUrlOfTheBmcWrittenOtherwiseIsTheBmc) {
    const std::string scenario = Scenario({kRoot});
    const Outcome v6 = RunCase("path_compressed_ipv6", scenario,
                               {"op=get", "host=0:0:0:0:0:0:0:1", "path=https://[::1]:8443/redfish/v1"});
    EXPECT_EQ(v6.value("rc"), "0x0") << v6.out << v6.log;
    EXPECT_EQ(v6.count(R"("path": "/redfish/v1")"), 1);
    const Outcome other =
        RunCase("path_other_ipv6", scenario, {"op=get", "host=0:0:0:0:0:0:0:1", "path=https://[::2]:8443/redfish/v1"});
    EXPECT_EQ(other.value("rc"), "0xE000");
    EXPECT_TRUE(other.journal.empty());
}

// A package staged on a Havrik TierE whose answers name their headers in other letter cases.
constexpr char kInventory[] = "/redfish/v1/UpdateService/FirmwareInventory";
// These are the install action, the staged package's inventory entry and the job the install
// answer points to, and they are used both as routes and in expected journal lines.
constexpr char kInstall[] = "/redfish/v1/UpdateService/Actions/Oem/Install";
constexpr char kAvailable[] = "/redfish/v1/UpdateService/FirmwareInventory/Available-25227-7.10";
constexpr char kJob[] = "/redfish/v1/Managers/Havrik.Embedded.1/Jobs/JID_5521";

// The file lives under the test output root and is named by process id. It holds 5000 'P'
// characters followed by "payload-end" and is written only if absent, so repeated calls reuse it.
std::string Package() {
    const fs::path path = vk::test::test_output_root() / ("redfish_hostile_pkg_" + std::to_string(::getpid()) + ".zip");
    if (!fs::exists(path)) vk::test::write_text(path, std::string(5000, 'P') + "payload-end");
    return path.string();
}

// Each answer names its header in a different case (Etag, location, LOCATION). The ETag must come
// back as If-Match, quotes included, and the staged entry's location must appear in the install
// body's SoftwareIdentityURIs. The job URL from the install answer must be polled with one GET.
TEST_F(RedfishHostile, HeaderNamesAreReadInAnyLetterCase) {
    const std::string scenario = Scenario({
        HavrikReadyRoute(),
        Route("GET", kInventory, Seq({Json("200", R"({"Members":[]})", R"({"Etag":"\"inv-etag-7\""})")})),
        Route("POST", kInventory, Seq({Json("201", "{}", std::string(R"({"location":")") + kAvailable + "\"}")})),
        Route("POST", kInstall, Seq({Json("202", "{}", std::string(R"({"LOCATION":")") + kJob + "\"}")})),
        Route("GET", kJob, Seq({HavrikTask("Completed", "OK", "Completed")})),
    });
    const Outcome o =
        RunCase("header_names_any_case", scenario, {"op=install", "file=" + Package(), "bmctype=1", "gen=5"});
    EXPECT_EQ(o.value("rc"), "0x0") << o.out << o.log;
    EXPECT_EQ(o.count(R"("If-Match:\"inv-etag-7\"")"), 1);
    EXPECT_EQ(o.count(std::string(R"(\"SoftwareIdentityURIs\":\t[\")") + kAvailable), 1);
    EXPECT_EQ(o.count(std::string(R"("GET", "path": ")") + kJob), 1);
}

}  // namespace
