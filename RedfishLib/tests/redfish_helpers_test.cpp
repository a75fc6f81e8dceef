// Log call, JSON and header helpers, connection check and the path rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_transport.h"
#include "vk_VKBaseUtils/BaseLogger.h"

namespace {

// Parses the text with cJSON, copies the member's text into a std::string and only then frees the
// tree, so the returned value never points into freed cJSON memory. An input that fails to parse
// hands a null root to GetJsonStringValue.
std::string Json(const char* text, const char* member) {
    cJSON* root = cJSON_Parse(text);
    std::string value = GetJsonStringValue(root, member);
    cJSON_Delete(root);
    return value;
}

// The member name is matched in any letter case. A null member reads as empty, and numbers and
// booleans come back as their printed text. A string keeps the escapes cJSON's printer writes, so
// x\"y keeps its backslash. A missing member reads as empty. When two members differ only in case,
// the one earlier in the document wins.
TEST(RedfishHelpers, JsonMemberTextIgnoresCaseAndKeepsPrinterEscapes) {
    EXPECT_EQ(Json(R"({"Status":"OK"})", "status"), "OK");
    EXPECT_EQ(Json(R"({"a":null})", "a"), "");
    EXPECT_EQ(Json(R"({"a":7})", "a"), "7");
    EXPECT_EQ(Json(R"({"a":true})", "a"), "true");
    EXPECT_EQ(Json(R"({"a":"x\"y"})", "a"), "x\\\"y");
    EXPECT_EQ(Json(R"({"b":1})", "a"), "");
    EXPECT_EQ(Json(R"({"a":"first","A":"second"})", "a"), "first");
}

// StripQuotes removes a quote only as a pair at both ends, so a lone quote or an unclosed one
// stays as given. RemoveBlanks drops spaces, CR and LF but keeps tabs. FormatHex reads decimal
// text and writes lowercase hex padded to four digits: 17 is 0x11, giving "0011". Longer values
// are not cut: 70000 is 0x11170, giving five digits. Text that is not a number gives "0000".
TEST(RedfishHelpers, TextFunctions) {
    EXPECT_EQ(StripQuotes("\""), "\"");
    EXPECT_EQ(StripQuotes("\"\""), "");
    EXPECT_EQ(StripQuotes("\"abc"), "\"abc");
    EXPECT_EQ(StripQuotes("\"abc\""), "abc");
    EXPECT_EQ(RemoveBlanks(" a b\r\n"), "ab");
    EXPECT_EQ(RemoveBlanks("a\tb"), "a\tb");
    EXPECT_EQ(FormatHex("17"), "0011");
    EXPECT_EQ(FormatHex("1234"), "04d2");
    EXPECT_EQ(FormatHex("70000"), "11170");
    EXPECT_EQ(FormatHex("abc"), "0000");
}

// The map starts with a stale entry, and its absence afterwards shows that parsing clears the map
// first. The status line is not stored. Of the three ETag lines the first is kept. Blanks go from
// names and values alike, even inside the Location URL. Lookups in any case find the entry, so the
// map holds three names. An empty block leaves the map empty.
TEST(RedfishHelpers, HeaderBlockFirstNameWinsInAnyCaseBlanksGo) {
    HeaderMap map{{"stale", "x"}};
    ParseHeaderBlock(
        "HTTP/1.1 202 Accepted\r\nEtag: \"a1\"\r\nETag: b2\r\netag: c3\r\n"
        "location: https://10.0.0.1/redfish/v1/Task Service/1\r\nX-Odd : a b \r\n\r\n",
        map);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map["ETag"], "\"a1\"");
    EXPECT_EQ(map["LOCATION"], "https://10.0.0.1/redfish/v1/TaskService/1");
    EXPECT_EQ(map["x-odd"], "ab");
    ParseHeaderBlock("", map);
    EXPECT_TRUE(map.empty());
}

// The folder is named by process id so that concurrent runs do not share a file. The logger is a
// process-wide instance, so it is closed before being reopened on this file and closed again
// before reading, so that the line is written out. A 5000-character argument must appear cut to
// exactly 4095 characters.
TEST(RedfishHelpers, LogLineIsCutAt4095Characters) {
    const auto folder = std::filesystem::temp_directory_path() / ("redfish_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "debug_status.log";
    CBaseLogger& logger = CBaseLogger::GetInstance();
    logger.Close();
    logger.Open(file.string());
    RF_LOG("%s", std::string(5000, 'x').c_str());
    logger.Close();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(std::string(4095, 'x')), std::string::npos);
    EXPECT_EQ(text.str().find(std::string(4096, 'x')), std::string::npos);
    std::filesystem::remove_all(folder);
}

// Credentials made of empty strings still count as an auth method; only a null authMethod makes an
// otherwise good address invalid. The family is stored even when the check fails, as in the IPv4
// case without auth (2 and 10 are Linux's AF_INET and AF_INET6). A family of 0 in a case means it
// is not checked, as for localhost, which may resolve either way.
TEST(RedfishConnection, ValidityAndFamily) {
    QRNImplRedfishBasicAuthMethod auth("", "");
    EXPECT_EQ(auth.GetUserName(), "");
    EXPECT_EQ(auth.GetPassword(), "");
    struct Case {
        const char* host;
        bool withAuth;
        bool valid;
        int family;
    } cases[] = {{"", true, false, 0},
                 {"no-such-host.invalid", true, false, 0},
                 {"169.254.0.1", false, false, 2},
                 {"169.254.0.1", true, true, 2},
                 {"fe80::1", true, true, 10},
                 {"localhost", true, true, 0}};
    for (const Case& c : cases) {
        RedfishConnectionInfo connection;
        connection.host = c.host;
        connection.auth.authMethod = c.withAuth ? &auth : nullptr;
        EXPECT_EQ(IsValidIPAddress(connection), c.valid) << c.host;
        if (c.family != 0) {
            EXPECT_EQ(connection.addressFamily, c.family) << c.host;
        }
    }
}

// A relative path starting with "/" passes unchanged. An absolute URL must be https to the
// connection's own host and port and yields only its path part. An omitted port matches 443 but
// not 8443. An IPv6 host must be bracketed and is compared as an address, so expanded or uppercase
// forms match. '@', blanks, CR/LF, an empty port, user info, a missing leading slash or an empty
// path all give an empty result.
TEST(RedfishTransport, ResourcePathsFromBmcAnswersStayOnTheConnection) {
    RedfishConnectionInfo v4;
    v4.host = "169.254.0.1";
    v4.port = 443;
    v4.addressFamily = 2;
    RedfishConnectionInfo v6;
    v6.host = "fde1:53ba:e9a0:de11::1";
    v6.port = 8443;
    v6.addressFamily = 10;
    struct Case {
        const RedfishConnectionInfo* connection;
        const char* path;
        const char* accepted;
    } cases[] = {
        {&v4, "/redfish/v1/TaskService/Tasks/1", "/redfish/v1/TaskService/Tasks/1"},
        {&v4, "https://169.254.0.1:443/redfish/v1/Jobs/2", "/redfish/v1/Jobs/2"},
        {&v4, "https://169.254.0.1/redfish/v1/Jobs/2", "/redfish/v1/Jobs/2"},
        {&v4, "https://169.254.0.2/redfish/v1/Jobs/2", ""},
        {&v4, "https://169.254.0.1:444/redfish/v1/Jobs/2", ""},
        {&v4, "http://169.254.0.1/redfish/v1", ""},
        {&v4, "//evil.example/x", "//evil.example/x"},
        {&v4, "/redfish@evil.example/x", ""},
        {&v4, "/redfish/v1/a b", ""},
        {&v4, "/redfish/v1/a\r\nX: y", ""},
        {&v4, "redfish/v1", ""},
        {&v4, "", ""},
        {&v6, "https://[fde1:53ba:e9a0:de11::1]:8443/redfish/v1/x", "/redfish/v1/x"},
        {&v6, "https://fde1:53ba:e9a0:de11::1:8443/redfish/v1/x", ""},
        // The host is compared as an address.
        {&v6, "https://[fde1:53ba:e9a0:de11:0:0:0:1]:8443/redfish/v1/x", "/redfish/v1/x"},
        {&v6, "https://[FDE1:53BA:E9A0:DE11::0001]:8443/redfish/v1/x", "/redfish/v1/x"},
        {&v6, "https://[fde1:53ba:e9a0:de11::2]:8443/redfish/v1/x", ""},
        {&v6, "https://[fde1:53ba:e9a0:de11::1]/redfish/v1/x", ""},
        {&v4, "https://169.254.0.1:/redfish/v1", ""},
        {&v4, "https://operator@169.254.0.1/redfish/v1", ""},
    };
    // The path is streamed into the failure message so that a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(AcceptedResourcePath(*c.connection, c.path), c.accepted) << c.path;
}

// url() brackets the host only when the family is 10, so a name keeps its plain form.
// ConvertHttpStatus maps 204 to 0 and otherwise adds the status to 0xE000: 503 is 0x1F7, giving
// 0xE1F7. ConvertCurlError puts the libcurl code under 0xC000 (7 gives 0xC007) and passes a value
// already in the 0xE000 range through unchanged.
TEST(RedfishTransport, UrlBracketsIpv6AndStatusConversions) {
    RedfishConnectionInfo v6;
    v6.host = "::1";
    v6.port = 8443;
    v6.addressFamily = 10;
    RequestAuthInfo none;
    EXPECT_EQ(QRNCurlCommon(v6, "/redfish/v1", "", none).url(), "https://[::1]:8443/redfish/v1");
    RedfishConnectionInfo v4 = v6;
    v4.host = "bmc.local";
    v4.addressFamily = 2;
    EXPECT_EQ(QRNCurlCommon(v4, "/x", "", none).url(), "https://bmc.local:8443/x");
    EXPECT_EQ(ConvertHttpStatus(204), 0u);
    EXPECT_EQ(ConvertHttpStatus(503), 0xE1F7u);
    EXPECT_EQ(ConvertHttpStatus(404), 0xE194u);
    EXPECT_EQ(ConvertCurlError(7), 0xC007u);
    EXPECT_EQ(ConvertCurlError(0xE000), 0xE000u);
}

}  // namespace
