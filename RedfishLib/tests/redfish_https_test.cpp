// The HTTPS transport, the service information and the frame against the Redfish emulator, in
// the sandbox's network namespace. A test CA made here is mounted over libcurl's default trust
// store; the driver runs the library with short transfer time-outs and recorded sleeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "https_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace redfish_test;

// MakePki runs once for the suite, before its first test.
class RedfishHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakePki(); }
};

// Where the dynamic loader finds libcurl on this Debian host.
constexpr char kMultiarchLibraries[] = "/usr/lib/x86_64-linux-gnu";

// Each route holds a list of answers. The stall route delays its answer past the driver's
// time-out, and that is what makes the stalled case end in 0xC01C.
const std::string kOk = Scenario({Route("GET", "/redfish/v1", R"([{"status":200,"body":"{\"Name\":\"root\"}"}])"),
                                  Route("POST", "/redfish/v1/Things", R"([{"status":201,"body":"{}"}])"),
                                  Route("PATCH", "/redfish/v1/Things/1", R"([{"status":200,"body":"{}"}])"),
                                  Route("DELETE", "/redfish/v1/Things/1", R"([{"status":204}])"),
                                  Route("POST", "/upload", R"([{"status":202,"body":"{}"}])"),
                                  Route("POST", "/bad", R"([{"status":400,"body":"{\"error\":{}}"}])"),
                                  Route("GET", "/unavailable", R"([{"status":503,"body":"busy"}])"),
                                  Route("GET", "/stall", R"([{"status":200,"stall":8,"body":"late"}])"),
                                  Route("GET", "/drop", R"([{"drop":true}])")});

// The 503 case gives eleven GETs and eleven recorded sleeps of 10 before 0xE1F7 (0xE000 + 503).
// With retry=0, a 404 still records one sleep. A closed port or a missing interface records three
// sleeps and no request. The stalled case sends three GETs even with retry=0, so that setting does
// not stop these repeats.
TEST_F(RedfishHttps, GetRetriesAndFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* rc;
        int gets;
        const char* sleeps;
    } cases[] = {
        {"get_200", {"op=get", "path=/redfish/v1"}, "0x0", 1, ""},
        {"get_503_always", {"op=get", "path=/unavailable"}, "0xE1F7", 11, "10,10,10,10,10,10,10,10,10,10,10"},
        {"get_404_once", {"op=get", "path=/missing", "retry=0"}, "0xE194", 1, "10"},
        {"get_closed_port", {"op=get", "port=8444"}, "0xC007", 0, "10,10,10"},
        {"get_ipv6", {"op=get", "host=::1", "path=/redfish/v1"}, "0x0", 1, ""},
        {"get_stalled", {"op=get", "path=/stall", "retry=0"}, "0xC01C", 3, "10,10,10"},
        {"get_missing_interface", {"op=get", "iface=nosuch0", "retry=0"}, "0xC02D", 0, "10,10,10"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCase(c.name, kOk, c.args);
        EXPECT_EQ(o.value("rc"), c.rc) << c.name << "\n" << o.out;
        EXPECT_EQ(o.count("\"GET\""), c.gets) << c.name;
        EXPECT_EQ(o.value("sleeps"), c.sleeps) << c.name;
    }
}

// The bearer header is sent before Content-Type, the body is passed through byte for byte, and the
// token never reaches the log. A 400 gives 0xE190 (0xE000 + 400) and still returns the body.
// DELETE sends a zero-length body. Basic auth sends a Basic header and no bearer token.
TEST_F(RedfishHttps, BodyRequestsHeadersAndBearerToken) {
    Outcome post =
        RunCase("post_json", kOk, {"op=post", "path=/redfish/v1/Things", "body={\"A\":1}", "ctype=application/json"});
    EXPECT_EQ(post.value("rc"), "0x0");
    ASSERT_EQ(post.journal.size(), 1u);
    const std::string& line = post.journal[0];
    const auto auth = line.find("\"Authorization:bearer tok-123\"");
    const auto type = line.find("\"Content-Type:application/json\"");
    EXPECT_NE(auth, std::string::npos) << line;
    EXPECT_NE(type, std::string::npos) << line;
    EXPECT_LT(auth, type);
    EXPECT_NE(line.find(R"("body": "{\"A\":1}")"), std::string::npos) << line;
    // The token is checked against the whole log text, not just the request line.
    EXPECT_EQ(post.log.find("tok-123"), std::string::npos);

    const Outcome bad = RunCase("post_400", kOk, {"op=post", "path=/bad"});
    EXPECT_EQ(bad.value("rc"), "0xE190");
    EXPECT_EQ(bad.value("body"), "{\"error\":{}}");

    const Outcome patch = RunCase("patch", kOk, {"op=patch", "path=/redfish/v1/Things/1", "body={}"});
    EXPECT_EQ(patch.value("rc"), "0x0");
    EXPECT_EQ(patch.count("\"PATCH\""), 1);

    const Outcome del = RunCase("delete", kOk, {"op=delete", "path=/redfish/v1/Things/1"});
    EXPECT_EQ(del.value("rc"), "0x0");
    EXPECT_EQ(del.count("\"length\": 0"), 1);

    const Outcome basic = RunCase("basic_auth", kOk, {"op=get", "auth=basic", "iface=nosuch0", "path=/redfish/v1"});
    EXPECT_EQ(basic.value("rc"), "0x0");  // basic authentication is not bound to the interface
    EXPECT_EQ(basic.count("Authorization: Basic"), 1);
    EXPECT_EQ(basic.count("bearer"), 0);
}

// A raw upload sends the file with a Content-Length equal to its size and no multipart parts. The
// form upload sends three named parts. With bmctype=2 the multipart upload sends UpdateParameters
// and UpdateFile, and its log names the manager path. A missing file fails with 0xE000 before any
// request is made.
TEST_F(RedfishHttps, UploadsStreamTheFile) {
    const std::string file = "/usr/share/common-licenses/GPL-3";
    const auto size = std::to_string(fs::file_size(file));
    const Outcome raw = RunCase("upload_raw", kOk, {"op=uploadraw", "path=/upload", "file=" + file});
    EXPECT_EQ(raw.value("rc"), "0x0");
    EXPECT_EQ(raw.count("\"Content-Length: " + size + "\""), 1) << raw.journal.at(0);
    EXPECT_EQ(raw.count("\"parts\": []"), 1);

    const Outcome form = RunCase("upload_form", kOk, {"op=upload", "path=/upload", "file=" + file});
    EXPECT_EQ(form.value("rc"), "0x0");
    EXPECT_EQ(form.count(R"("parts": ["sendfile", "filename", "submit"])"), 1) << form.journal.at(0);

    const Outcome multipart =
        RunCase("upload_multipart", kOk, {"op=multipart", "bmctype=2", "path=/upload", "file=" + file});
    EXPECT_EQ(multipart.value("rc"), "0x0");
    EXPECT_EQ(multipart.count(R"("parts": ["UpdateParameters", "UpdateFile"])"), 1) << multipart.journal.at(0);
    EXPECT_NE(multipart.log.find("/redfish/v1/Managers/bmc"), std::string::npos);

    const Outcome missing = RunCase("upload_missing", kOk, {"op=uploadraw", "path=/upload", "file=/nonexistent.zip"});
    EXPECT_EQ(missing.value("rc"), "0xE000");
    EXPECT_TRUE(missing.journal.empty());
}

// An absolute URL to another host, or a path containing '@', is refused with 0xE000 and nothing is
// sent, while the BMC's own absolute URL is accepted. A certificate from an untrusted CA or for
// another host name gives 0xC03C with an empty journal. Proxy variables pointing at port 9 do not
// stop the request from reaching the emulator directly.
TEST_F(RedfishHttps, RefusedPathsTrustAndProxy) {
    for (const std::string path : {"https://10.9.9.9:8443/redfish/v1", "/redfish@10.9.9.9/v1"}) {
        const Outcome o = RunCase("refused_path", kOk, {"op=post", "path=" + path});
        EXPECT_EQ(o.value("rc"), "0xE000") << path;
        EXPECT_TRUE(o.journal.empty()) << path;
    }
    const Outcome own = RunCase("own_url", kOk, {"op=get", "path=https://127.0.0.1:8443/redfish/v1"});
    EXPECT_EQ(own.value("rc"), "0x0");

    Options rogue;
    rogue.cert = "rogue";
    const Outcome untrusted = RunCase("untrusted", kOk, {"op=get", "retry=0"}, rogue);
    EXPECT_EQ(untrusted.value("rc"), "0xC03C");
    EXPECT_TRUE(untrusted.journal.empty());
    Options otherHost;
    otherHost.cert = "other_host";
    const Outcome misnamed = RunCase("other_host", kOk, {"op=get", "retry=0"}, otherHost);
    EXPECT_EQ(misnamed.value("rc"), "0xC03C");
    EXPECT_TRUE(misnamed.journal.empty());

    Options proxy;
    proxy.env = {"https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9"};
    const Outcome direct = RunCase("proxy_env", kOk, {"op=get", "path=/redfish/v1"}, proxy);
    EXPECT_EQ(direct.value("rc"), "0x0");

    // libcurl is loaded by its soname: a machine without it (none of its names in the loader's
    // folders) fails the start; ldconfig is never asked.
    Options noCurl;
    // No emulator is started, ldconfig is replaced by a fake, and the library folder is overlaid
    // so that deleting libcurl there only affects this run. The start must then fail with 0xE001
    // and log both sonames it tried.
    noCurl.serve = false;
    noCurl.fakes = {"ldconfig"};
    noCurl.overlays = {kMultiarchLibraries};
    noCurl.pre = std::string("rm -f ") + kMultiarchLibraries + "/libcurl*.so*";
    const Outcome none = RunCase("no_libcurl", kOk, {"op=init"}, noCurl);
    EXPECT_EQ(none.value("rc"), "0xE001");
    EXPECT_NE(none.log.find("Unable to load library = libcurl.so.4, libcurl-gnutls.so.4"), std::string::npos)
        << none.log;
}

// This UpdateService answer carries both the firmware inventory link and the Oem Install target.
// The next one lacks the Actions object entirely.
const std::string kServiceHavrik =
    R"([{"status":200,"body":"{\"ServiceEnabled\":true,\"FirmwareInventory\":{\"@odata.id\":\"/redfish/v1/UpdateService/FirmwareInventory\"},\"Actions\":{\"Oem\":{\"#Install\":{\"target\":\"/redfish/v1/UpdateService/Actions/Oem/Install\"}}}}"}])";
const std::string kServiceNoInstall =
    R"([{"status":200,"body":"{\"ServiceEnabled\":true,\"FirmwareInventory\":{\"@odata.id\":\"/redfish/v1/UpdateService/FirmwareInventory\"}}"}])";

// A complete answer yields the update object after two GETs and logs the install URL. A missing
// install target gives 0xE005. A service that keeps answering 503 also gives 0xE005, and its
// MessageId reaches the xarn text. A closed port gives 0xE005 with an empty-response note. An
// empty host is refused with 0xE00B before any request.
TEST_F(RedfishHttps, ServiceInformationThroughTheFrame) {
    const std::string path = "/redfish/v1/UpdateService";
    const Outcome complete = RunCase("service_havrik", Scenario({Route("GET", path, kServiceHavrik)}), {"op=update"});
    EXPECT_EQ(complete.value("rc"), "0x0");   // URLs found, the update object made
    EXPECT_EQ(complete.count("\"GET\""), 2);  // the missing rollback URL costs a second query
    EXPECT_NE(complete.log.find("installURL=/redfish/v1/UpdateService/Actions/Oem/Install"), std::string::npos);

    const Outcome noInstall =
        RunCase("service_no_install", Scenario({Route("GET", path, kServiceNoInstall)}), {"op=update"});
    EXPECT_EQ(noInstall.value("rc"), "0xE005");

    const Outcome busy = RunCase(
        "service_503",
        Scenario({Route(
            "GET", path,
            R"([{"status":503,"body":"{\"error\":{\"message\":\"m\",\"@Message.ExtendedInfo\":[{\"MessageId\":\"Busy.1\",\"Message\":\"BMC busy\"}]}}"}])")}),
        {"op=inventory"});
    EXPECT_EQ(busy.value("rc"), "0xE005");
    EXPECT_EQ(busy.count("\"GET\""), 33);  // three queries of eleven passes
    EXPECT_NE(busy.xarn.find("\"Busy.1\""), std::string::npos) << busy.xarn;

    const Outcome silent = RunCase("service_no_answer", kOk, {"op=inventory", "port=8444"});
    EXPECT_EQ(silent.value("rc"), "0xE005");
    EXPECT_NE(silent.xarn.find("the service returned an empty response"), std::string::npos) << silent.xarn;

    const Outcome invalid = RunCase("service_invalid_connection", kOk, {"op=update", "host="});
    EXPECT_EQ(invalid.value("rc"), "0xE00B");
    EXPECT_TRUE(invalid.journal.empty());
}

}  // namespace
