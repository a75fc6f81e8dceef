// Runs the system information, system actions and CRUD facade of the Redfish library against a
// BMC (the HTTPS emulator in tests) and prints what came back. Arguments are key=value:
//   op=sysid|havrikinfo|tsstatus|remotestatus|bmcready|generation|waithavrik|waitts|waitzbm
//      |reset|deletejobs|crud|permissions
//   host= port= iface=          the connection (system information and actions)
//   settings=0|1 havrikwait= zbmwait= max= interval=   wait settings
//   kind= uri= post= file=      the CRUD request
//   bmctype= typerc= nicaddr= nicport= niciface= nicrc= oauth=token|none|nomem repeat=
//                               what the IPMI helper and the link report to the CRUD facade
// Output lines: "rc=...", result texts, "usbnic=enable|disable", "sleeps=a,b,...".
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_flat.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_action.h"
#include "RedfishLib/redfish_system_info.h"
#include "vk_common_utility/signals/sleep.h"

namespace {
// Seconds of each pause the library asked for, in call order; main prints them as the "sleeps="
// line that the tests compare.
std::vector<unsigned long long> g_sleeps;
// The hook receives milliseconds, and integer division keeps whole seconds, so 30000 is recorded
// as 30 and 999 as 0.
void RecordSleep(std::uint64_t milliseconds) { g_sleeps.push_back(milliseconds / 1000); }

// Filled once by main from the key=value arguments. A repeated key keeps its last value, and an
// argument without '=' maps its whole text to an empty value.
std::map<std::string, std::string> g_args;
// The fallback is used only for a missing key. "host=" yields an empty string rather than the
// fallback, which is how a case asks for an empty host.
std::string Value(const std::string& key, const std::string& fallback) {
    auto it = g_args.find(key);
    return it == g_args.end() ? fallback : it->second;
}
// Base 0 lets std::stoi read "0x1E" as hexadecimal and a leading 0 as octal. A value that is not a
// number makes std::stoi throw.
int Number(const std::string& key, int fallback) { return std::stoi(Value(key, std::to_string(fallback)), nullptr, 0); }

class FixedToken : public IQRNRedfishOAuthMethod {
public:
    // Read on every call, so "token=" changes the bearer value. The default is the value the tests
    // look for in Authorization headers.
    std::string GetToken() override { return Value("token", "tok-456"); }
};

// The USB network link as the helper and link code would report it.
class FakeUsbnic : public IQRNUsbnicInterface {
public:
    // Prints before filling the outputs, so the output shows the enable ahead of the disable. The
    // outputs are filled even when nicrc makes the call report a failure.
    std::uint32_t EnableUsbnicInterface(std::string* address, std::uint32_t* port, std::string* name) override {
        std::printf("usbnic=enable\n");
        *address = Value("nicaddr", "127.0.0.1");
        *port = static_cast<std::uint32_t>(Number("nicport", 8443));
        *name = Value("niciface", "lo");
        return static_cast<std::uint32_t>(Number("nicrc", 0));
    }
    std::uint32_t DisableUsbnicInterface() override {
        std::printf("usbnic=disable\n");
        return 0;
    }
    // Always reports the link as enabled.
    std::uint32_t GetUsbnicStatus(std::uint8_t* enabled) override {
        *enabled = 1;
        return 0;
    }
    // The force variants delegate to the plain ones, so they print the same lines.
    std::uint32_t ForceEnableUsbnicInterface(std::string* a, std::uint32_t* p, std::string* n) override {
        return EnableUsbnicInterface(a, p, n);
    }
    std::uint32_t ForceDisableUsbnicInterface() override { return DisableUsbnicInterface(); }
};

// The type is written even when typerc makes the call report a failure.
std::uint32_t SeamBMCType(std::int32_t* type) {
    *type = Number("bmctype", 1);
    return static_cast<std::uint32_t>(Number("typerc", 0));
}
// With usbnic=0 this returns kNoIpmiHelper and leaves *out untouched. Otherwise the facade
// receives a newly allocated link object.
std::uint32_t SeamUsbnic(IQRNUsbnicInterface** out) {
    if (Value("usbnic", "1") == "0") return redfish::kNoIpmiHelper;
    *out = new FakeUsbnic;
    return 0;
}
// "nomem" and "none" return their failure codes without an object. Any other value gives a
// FixedToken.
std::uint32_t SeamOAuth(IQRNRedfishOAuthMethod** out) {
    const std::string oauth = Value("oauth", "token");
    if (oauth == "nomem") return redfish::kOutOfMemory;
    if (oauth == "none") return redfish::kNoOAuthToken;
    *out = new FixedToken;
    return 0;
}
// Static storage keeps the pointer handed to SetCRUDSeams valid for the whole run.
const QRNRedfishCRUDSeams kSeams{&SeamBMCType, &SeamUsbnic, &SeamOAuth};

// The rc is always printed, and the fields only when an object came back. The object is then
// deleted here, because the caller owns the result.
void PrintTS(std::uint32_t rc, IQRNRedfishTSAttributeInfo* result) {
    std::printf("rc=0x%X\n", rc);
    if (result == nullptr) return;
    std::printf("systemid=%s\ntsstatus=%s\nstatus=%s\n", result->GetSystemID().c_str(), result->GetTSStatus().c_str(),
                result->GetStatus().c_str());
    delete result;
}

void RunSystemOp(const std::string& op) {
    FixedToken token;
    // Positional: the Havrik wait flag, the maximum and the interval come from arguments, then
    // three fixed values, then the ZBM wait flag.
    JobWaitStatusInfo settings{
        static_cast<std::uint8_t>(Number("havrikwait", 1)), Number("max", 720), Number("interval", 30), 1800, 10, 1,
        static_cast<std::uint8_t>(Number("zbmwait", 1))};
    RedfishConnectionInfo connection;
    connection.host = Value("host", "127.0.0.1");
    connection.port = std::stoll(Value("port", "8443"));
    connection.interfaceName = Value("iface", "lo");
    // token and settings are locals of this function, and connection keeps pointers to them, so
    // info and action are only used before it returns.
    connection.auth.authMethod = &token;
    // With settings=0 the connection has no wait settings, and each wait then returns 0 without
    // querying.
    if (Number("settings", 1) != 0) connection.jobWaitStatusInfo = &settings;
    // Skipped for an empty host, so the queries see the empty host and fail before sending
    // anything.
    if (!connection.host.empty()) IsValidIPAddress(connection);
    QRNImplRedfishSystemInfo info(connection);
    IQRNRedfishTSAttributeInfo* ts = nullptr;
    if (op == "sysid") {
        const std::uint32_t rc = info.GetTSAttribute(&ts);
        PrintTS(rc, ts);
    } else if (op == "tsstatus") {
        const std::uint32_t rc = info.QueryTSStatus(&ts);
        PrintTS(rc, ts);
    } else if (op == "remotestatus") {
        const std::uint32_t rc = info.QueryRemoteServicesStatus(&ts);
        PrintTS(rc, ts);
    } else if (op == "havrikinfo") {
        IQRNRedfishHavrikInfo* havrik = nullptr;
        std::printf("rc=0x%X\n", info.GetHavrikInfo(&havrik));
        if (havrik != nullptr) std::printf("firmware=%s\n", havrik->GetFirmwareVersion().c_str());
        delete havrik;
    } else if (op == "bmcready") {
        std::printf("rc=0x%X\n", info.IsBMCReady());
    } else if (op == "generation") {
        std::printf("rc=%d\n", info.QuerytoRedfishServiceSystemGeneration());
    } else if (op == "waithavrik") {
        std::printf("rc=0x%X\n", info.waitTillHavrikReady());
    } else if (op == "waitts") {
        std::printf("rc=0x%X\n", info.waitTillTSReady());
    } else if (op == "waitzbm") {
        std::printf("rc=0x%X\n", info.waitTillZBMReady());
    } else if (op == "reset" || op == "deletejobs") {
        IQRNRedfishSystemAction* action = nullptr;
        // If creation fails, the factory's rc is printed and no action runs. Otherwise the action
        // is deleted after its single call.
        std::uint32_t rc = API_QRN_REDFISH::CreateRedfishSystemActionIF(connection, &action);
        if (rc == 0) rc = op == "reset" ? action->ResetSystem() : action->DeleteJobQueue();
        delete action;
        std::printf("rc=0x%X\n", rc);
    }
}

void RunCrudOp(const std::string& op) {
    // Installed before the permission query or the operation, because both take the BMC type, the
    // link and the token from these seams.
    SetCRUDSeams(&kSeams);
    if (op == "permissions") {
        std::string results;
        // With repeat=2 this prints two comma-separated results such as "31,31", one per query, so
        // shared state carried between queries shows up.
        for (int i = 0; i < Number("repeat", 1); ++i) {
            results += (results.empty() ? "" : ",") + std::to_string(GetBMCUpdatePermissions());
        }
        std::printf("rc=%s\n", results.c_str());
        return;
    }
    QRNRedfishCRUDOperation operation;
    std::string response = "<none>";
    const std::int32_t code = operation.ExecuteRedfishCall(Number("kind", 1), Value("uri", "/redfish/v1"), response,
                                                           Value("post", ""), Value("file", ""));
    // Only whether a response header was kept is printed, not its text.
    std::printf("rc=%d\nbmctype=%u\nresponse=%s\nheader=%s\n", code, operation.GetBMCType(), response.c_str(),
                operation.GetResponseHeader().empty() ? "no" : "yes");
}
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        // With no '=', substr(0, npos) takes the whole argument as the key.
        g_args[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    // Installed before any library call, so every pause the library asks for goes through
    // RecordSleep.
    vk::set_sleep_hook(&RecordSleep);
    const std::string op = Value("op", "sysid");
    if (op == "crud" || op == "permissions") {
        // The facade starts and stops the library itself.
        RunCrudOp(op);
    } else {
        const std::uint32_t init = API_QRN_REDFISH::Initialize("driver.log");
        // Returns before the sleeps line, so that line is absent when initialisation fails.
        if (init != 0) {
            std::printf("rc=0x%X\n", init);
            return 0;
        }
        RunSystemOp(op);
        API_QRN_REDFISH::Finalize();
    }
    std::string sleeps;
    // Joined with commas. The result is empty when no pause happened, which prints "sleeps=".
    for (auto s : g_sleeps) sleeps += (sleeps.empty() ? "" : ",") + std::to_string(s);
    std::printf("sleeps=%s\n", sleeps.c_str());
    return 0;
}
