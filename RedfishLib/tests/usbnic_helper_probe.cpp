// Drives the USB NIC IPMI helper step by step and prints one line per step; the helper tests
// run it in the sandbox under the IPMI shim, against the BMC simulator. The Redfish library's
// log goes to "redfish_helper.log" in the working folder.
//
// Steps (TEXT may be empty):
//   debuglog                 create "qbxdebuglog" (the IPMI library dumps its requests)
//   init | release           QRNUsbnicIPMIHelper::Initialize / Release
//   status | status-tierf | port | iplen | ip | lockdown | type | generation | responsive
//   ptmode:0|1 | ptmode-tierf:MODE | havrik-ip:TEXT | havrik-ip-tierf:TEXT | host-ip:TEXT
//   host-ip-tierf:TEXT | subnet | subnet-tierf | vlan
//   oauth-data | token-length | token-read:OFFSET:COUNT | token
//   format-v6 | parse-v6:TEXT
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RedfishLib/usbnic_ipmi_helper.h"
#include "vk_VKBaseUtils/BaseLogger.h"

namespace {

// Returns what follows a prefix of `prefix` characters, or an empty text when the step is no
// longer than the prefix, so "havrik-ip:" passes "" to the helper.
std::string after(const std::string& step, std::size_t prefix) {
    return step.size() > prefix ? step.substr(prefix) : "";
}

void print(const std::string& line) { std::printf("%s\n", line.c_str()); }

// A bool `flag` converts to 0 or 1 here, which is why the status lines read "enabled=0|1".
std::string number(std::uint32_t value) { return std::to_string(value); }

// One step; false for an unknown step.
bool run(const std::string& step) {
    // Opened without O_TRUNC and closed at once: only the file's existence matters, and an
    // existing one is left as it is.
    if (step == "debuglog") {
        const int fd = ::open("qbxdebuglog", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        print("debuglog");
        return true;
    }
    // "init" and "release" are handled before the instance is looked up, so both work whether or
    // not a helper exists.
    if (step == "init") {
        print(std::string("init ") + (QRNUsbnicIPMIHelper::Initialize() ? "true" : "false"));
        return true;
    }
    if (step == "release") {
        QRNUsbnicIPMIHelper::Release();
        print("release");
        return true;
    }
    // Every other step needs the instance; without one it prints "STEP no-helper" and still
    // returns true, so the run goes on and the tests can see that no request was sent.
    QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
    if (helper == nullptr) {
        print(step + " no-helper");
        return true;
    }
    // Out-values start fresh for each step, so nothing from an earlier step leaks into a printed
    // field.
    bool flag = false;
    std::uint32_t value = 0;
    std::string text;
    if (step == "status") {
        const std::uint32_t r = helper->GetNICStatus(&flag);
        print("status " + number(r) + " enabled=" + number(flag));
    } else if (step == "status-tierf") {
        const std::uint32_t r = helper->GetNICStatusTierF(&flag);
        // After the status call, the probe also prints the address and subnet the helper holds, so
        // one line shows both the flag and the stored address state.
        helper->FormatIPv6Address(&text);
        const auto& s = helper->PassThroughSubnet();
        print("status-tierf " + number(r) + " enabled=" + number(flag) + " address=" + text +
              " subnet=" + number(s[0]) + "." + number(s[1]) + "." + number(s[2]) + "." + number(s[3]));
    } else if (step == "port") {
        // Seeded with 7 so a call that never writes its out-value stays visible; the tests expect
        // "port=0" after a refusal, so the helper overwrites it even then.
        value = 7;
        const std::uint32_t r = helper->GetNICPort(&value);
        print("port " + number(r) + " port=" + number(value));
    } else if (step == "iplen") {
        value = 7;
        const std::uint32_t r = helper->GetNICIpAddrLength(&value);
        print("iplen " + number(r) + " length=" + number(value));
    } else if (step == "ip") {
        // Seeded so an untouched text shows as "[unset]", as in the refused-length case.
        text = "unset";
        const std::uint32_t r = helper->GetNICIpAddr(&text);
        print("ip " + number(r) + " address=[" + text + "]");
    } else if (step == "lockdown") {
        const std::uint32_t r = helper->GetLockDownStatus(&flag);
        print("lockdown " + number(r) + " locked=" + number(flag));
    } else if (step == "type") {
        std::int32_t type = 0;
        const std::uint32_t r = helper->GetConnectedBMCType(&type);
        print("type " + number(r) + " type=" + std::to_string(type) + " stored=" + std::to_string(helper->BMCType()));
    } else if (step == "generation") {
        const std::int32_t g = helper->GetSystemGeneration();
        print("generation " + std::to_string(g) + " stored=" + std::to_string(helper->Generation()));
    } else if (step == "responsive") {
        print(std::string("responsive ") + (helper->IsIPMIResponsive() ? "true" : "false"));
    } else if (step.rfind("ptmode:", 0) == 0) {
        print("ptmode " + number(helper->SetIPandPTMode(after(step, 7) == "1")));
    } else if (step.rfind("ptmode-tierf:", 0) == 0) {
        // MODE is read as hex: "ptmode-tierf:1" gives 1, and a text that is not a number gives 0.
        const auto mode = static_cast<std::uint8_t>(std::strtoul(after(step, 13).c_str(), nullptr, 16));
        print("ptmode-tierf " + number(helper->SetIPandPTModeTierF(mode)));
    } else if (step.rfind("havrik-ip:", 0) == 0) {
        print("havrik-ip " + number(helper->SetHavrikIPAddr(after(step, 10))));
    } else if (step.rfind("havrik-ip-tierf:", 0) == 0) {
        print("havrik-ip-tierf " + number(helper->SetHavrikIPAddrTierF(after(step, 16))));
    } else if (step.rfind("host-ip:", 0) == 0) {
        print("host-ip " + number(helper->SetHostIPAddr(after(step, 8))));
    } else if (step.rfind("host-ip-tierf:", 0) == 0) {
        print("host-ip-tierf " + number(helper->SetHostIPAddrTierF(after(step, 14))));
    } else if (step == "subnet") {
        print("subnet " + number(helper->SetIPSubnetAddr()));
    } else if (step == "subnet-tierf") {
        print("subnet-tierf " + number(helper->SetIPSubnetAddrTierF()));
    } else if (step == "vlan") {
        print("vlan " + number(helper->SetVLANId()));
    } else if (step == "oauth-data") {
        print("oauth-data " + number(helper->SetDataForOAuth()));
    } else if (step == "token-length") {
        value = 7;
        const std::uint32_t r = helper->GetOAuthTokenLength(&value);
        print("token-length " + number(r) + " length=" + number(value));
    } else if (step.rfind("token-read:", 0) == 0) {
        // For "token-read:300:5", strtoul reads 300 and stops at the ':'. The count is read after
        // the ':'; with no ':', find gives npos, +1 wraps to 0, and the whole rest is read again.
        const std::string rest = after(step, 11);
        const auto offset = static_cast<std::uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
        const auto count =
            static_cast<std::uint32_t>(std::strtoul(rest.substr(rest.find(':') + 1).c_str(), nullptr, 10));
        // The brackets make an empty or tab-holding piece visible on the line.
        print("token-read [" + helper->ReadOAuthTokenData(offset, count) + "]");
    } else if (step == "token") {
        text = helper->GetOAuthToken();
        // The length comes first, so a token that came back short or empty can be told apart from
        // one that merely looks short.
        print("token " + number(static_cast<std::uint32_t>(text.size())) + " [" + text + "]");
    } else if (step == "format-v6") {
        const std::uint32_t r = helper->FormatIPv6Address(&text);
        print("format-v6 " + number(r) + " " + text);
    } else if (step.rfind("parse-v6:", 0) == 0) {
        // The parse itself prints nothing; formatting the stored address afterwards shows what the
        // parse kept, including the zeros left after a bad group.
        helper->ParseIPv6Address(after(step, 9));
        helper->FormatIPv6Address(&text);
        print("parse-v6 " + text);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The Redfish log is opened before any step, so the helper's lines from the first step on land in
// "redfish_helper.log".
int main(int argc, char** argv) {
    CBaseLogger::GetInstance().Open("redfish_helper.log");
    for (int i = 1; i < argc; ++i) {
        // Arguments run in order, one step each; an unknown step stops the run with exit code 2,
        // and the steps after it never run.
        if (!run(argv[i])) {
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            return 2;
        }
        // Flushed after each step so every line already printed reaches the test even if a later
        // step ends the process.
        std::fflush(stdout);
    }
    // Releases the helper whether or not a "release" step ran.
    QRNUsbnicIPMIHelper::Release();
    return 0;
}
