// Runs Redfish library operations named on the command line against a BMC (the HTTPS emulator
// in tests) and prints what came back. Arguments are key=value:
//   op=get|post|patch|delete|upload|uploadraw|multipart|rollbackupload|update|inventory|init
//   host= port= iface= path= retry=0|1 auth=token|basic|none token= body= file= json= bmctype=
//   next=PATH: a GET of PATH once the operation is done ("rc2=0x...").
// Staging on the BMC (update_driver.cpp): op=install|rollback|swinventory with a scripted IPMI side.
// Output lines: "rc=0x...", "status=N", "seconds=S.s" (the operation's time), "body=...", "bodysize=N", "location=...",
// "sleeps=a,b,...".
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_software_inventory.h"
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_transport.h"
#include "update_driver.h"
#include "vk_common_utility/signals/sleep.h"

namespace {
// Larger bodies are told by their size only.
constexpr std::size_t kPrintedBodyLimit = 65536;
// Every sleep that passes through the hook, in whole seconds and truncated: 1500 ms records 1 and
// 999 ms records 0.
std::vector<unsigned long long> g_sleeps;
void RecordSleep(std::uint64_t milliseconds) { g_sleeps.push_back(milliseconds / 1000); }

// Supplies the command-line token as the OAuth token, with no IPMI involved.
class FixedToken : public IQRNRedfishOAuthMethod {
public:
    explicit FixedToken(std::string token) : token_(std::move(token)) {}
    std::string GetToken() override { return token_; }

private:
    std::string token_;
};

// The fallback applies only when the key is absent; "key=" yields an empty value.
std::string Value(const std::map<std::string, std::string>& args, const std::string& key, const std::string& fallback) {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}
}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    // An argument without "=" maps to an empty value; a repeated key keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        args[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    // The hook is installed before Initialize, so sleeps inside the library are recorded too.
    vk::set_sleep_hook(&RecordSleep);
    const std::uint32_t init = API_QRN_REDFISH::Initialize("driver.log");
    const std::string op = Value(args, "op", "get");
    // An initialization failure still exits 0; the test reads rc from the output.
    if (init != 0 || op == "init") {
        std::printf("rc=0x%X\n", init);
        return 0;
    }

    FixedToken token(Value(args, "token", "tok-123"));
    QRNImplRedfishBasicAuthMethod basic("operator", "secret-pw");
    RedfishConnectionInfo connection;
    connection.host = Value(args, "host", "127.0.0.1");
    connection.port = std::stoll(Value(args, "port", "8443"));
    connection.interfaceName = Value(args, "iface", "lo");
    const std::string auth = Value(args, "auth", "token");
    // "basic" and "token" pick a method. Any other value, such as "none", keeps the token kind but
    // leaves the method null.
    connection.auth.authKind = auth == "basic" ? RequestAuthInfo::kBasic : RequestAuthInfo::kToken;
    connection.auth.authMethod = auth == "basic"   ? static_cast<IQRNRedfishAuthMethod*>(&basic)
                                 : auth == "token" ? static_cast<IQRNRedfishAuthMethod*>(&token)
                                                   : nullptr;
    if (op != "update" && op != "inventory") IsValidIPAddress(connection);

    // The staging operations print only their sleeps here; their own result becomes the exit code.
    if (op == "install" || op == "rollback" || op == "swinventory") {
        const int rc = RunUpdateOperation(op, args, connection);
        std::string sleeps;
        for (auto s : g_sleeps) sleeps += (sleeps.empty() ? "" : ",") + std::to_string(s);
        std::printf("sleeps=%s\n", sleeps.c_str());
        API_QRN_REDFISH::Finalize();
        return rc;
    }

    const std::string path = Value(args, "path", "/redfish/v1");
    HTTPResponse response;
    std::uint32_t rc = 0;
    HeaderMap headers = BuildAuthHeader(connection.auth);
    if (args.count("ctype")) headers["Content-Type"] = args["ctype"];
    QRNCurlCommon context(connection, path, connection.interfaceName, connection.auth);
    // Only "multipart" turns this global on, and it is set before any upload call reads it.
    MultipartUploadEnabled = op == "multipart";
    // The timing covers only the selected operation, not the later next= GET.
    const auto started = std::chrono::steady_clock::now();
    if (op == "get") {
        rc = GetURL(connection, path, connection.auth, &response,
                    static_cast<std::uint8_t>(std::stoi(Value(args, "retry", "1"))));
    } else if (op == "post") {
        rc = context.PostURL(Value(args, "body", "{}"), headers, &response);
    } else if (op == "patch") {
        rc = context.PatchURL(Value(args, "body", "{}"), headers, &response);
    } else if (op == "delete") {
        rc = context.DeleteURL(headers, &response);
    } else if (op == "upload") {
        rc = context.FileUpload(Value(args, "file", ""), headers, &response);
    } else if (op == "uploadraw" || op == "multipart") {
        rc = context.FileUploadPostData(Value(args, "file", ""), headers, &response,
                                        std::stoi(Value(args, "bmctype", "2")));
    } else if (op == "rollbackupload") {
        rc = context.FileUploadForRollback(Value(args, "file", ""), Value(args, "json", "{}"), headers, &response);
    } else if (op == "update") {
        // Creating the interface is the operation itself; it is deleted at once, and response
        // keeps its defaults, so only rc is meaningful.
        IQRNRedfishSoftwareUpdate* update = nullptr;
        rc = API_QRN_REDFISH::CreateRedfishUpdateIF(connection, &update);
        delete update;
    } else if (op == "inventory") {
        IQRNRedfishSoftwareInventory* inventory = nullptr;
        rc = API_QRN_REDFISH::CreateRedfishInventoryIF(connection, &inventory);
        delete inventory;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("rc=0x%X\nstatus=%lld\nseconds=%.1f\n", rc, static_cast<long long>(response.status), took.count());
    // Bodies over 65536 bytes print no body line, but bodysize is printed whenever a body buffer
    // exists.
    if (response.bodyBuffer && response.bodyBuffer->size() <= kPrintedBodyLimit) {
        std::printf("body=%s\n", response.bodyBuffer->c_str());
    }
    if (response.bodyBuffer) std::printf("bodysize=%zu\n", response.bodyBuffer->size());
    if (response.headerBuffer) {
        HeaderMap answerHeaders;
        ParseHeaderBlock(*response.headerBuffer, answerHeaders);
        const auto location = answerHeaders.find("Location");
        if (location != answerHeaders.end()) std::printf("location=%s\n", location->second.c_str());
    }
    if (args.count("next")) {
        HTTPResponse second;
        // The follow-up GET uses retry 0 on the same connection and auth; its sleeps still show
        // up, since the list is printed after it.
        std::printf("rc2=0x%X\n", GetURL(connection, args["next"], connection.auth, &second, 0));
    }
    std::string sleeps;
    for (auto s : g_sleeps) sleeps += (sleeps.empty() ? "" : ",") + std::to_string(s);
    std::printf("sleeps=%s\n", sleeps.c_str());
    API_QRN_REDFISH::Finalize();
    return 0;
}
