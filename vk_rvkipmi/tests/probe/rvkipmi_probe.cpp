// Drives the IPMI library step by step and prints each result, one line per step; the probe
// tests run it in the sandbox under the IPMI shim, against the BMC simulator.
//
// Steps:
//   debuglog                 create "qbxdebuglog" in the working folder (the library logs)
//   init | release           InitIPMILibrary / ReleaseIPMILibrary
//   lockdown | pm | sysid | tierf | reset | product | default-product
//                            the flat entries
//   facade-init              RVKIPMIInterfaceImpl::Initialize without timing record
//   raw:NN:CC[:DD...]        one request through an RVKIPMIInterfaceImpl of the probe
//   timing:RC:RI             later raw requests carry a timing record of their own
//   null-block               IPMIRequest(nullptr)
//   threads:N:NN:CC          N threads, one raw request each, each releasing its session
//   facade-release           release the calling thread's session of the probe's object
//   drop-facade              destroy the probe's RVKIPMIInterfaceImpl
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vk_rvkipmi/GetIPMIBrandDetails.h"
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

namespace {

std::unique_ptr<RVKIPMIInterfaceImpl> g_facade;
bool g_use_timing = false;
IPMITimingSettings g_timing = kIPMIDefaultTiming;
std::mutex g_print;

RVKIPMIInterfaceImpl& facade() {
    if (g_facade == nullptr) g_facade = std::make_unique<RVKIPMIInterfaceImpl>();
    return *g_facade;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string text_line(const char* step, char* text) {
    std::string line = std::string(step) + " " + (text == nullptr ? "<null>" : text);
    std::free(text);
    return line;
}

// "raw STATUS cc=CC len=N data=DD..."
std::string raw_request(const std::vector<std::string>& bytes) {
    IPMIRequestBlock block;
    std::memset(&block, 0, sizeof block);
    for (const std::string& byte : bytes) {
        block.Request[block.RequestLength++] = static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16));
    }
    block.ResponseLength = 32;
    IPMITimingSettings timing = g_timing;
    if (g_use_timing) block.TimingSettings = &timing;
    const std::int32_t status = facade().IPMIRequest(&block);
    char line[128];
    std::snprintf(line, sizeof line, "raw %d cc=%02x len=%u netfn=%02x", status, block.Response[2],
                  block.ResponseLength, block.Response[0]);
    return line;
}

std::string run_step(const std::string& step) {
    const std::vector<std::string> parts = split(step, ':');
    const std::string& name = parts[0];
    if (name == "debuglog") {
        const int fd = ::open("qbxdebuglog", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        return "debuglog";
    }
    if (name == "init") return "init " + std::to_string(InitIPMILibrary());
    if (name == "release") return "release " + std::to_string(ReleaseIPMILibrary());
    if (name == "lockdown") {
        const LockdownStatus status = getlockdownstatus();
        return "lockdown " + std::to_string(status.locked) + " " + std::to_string(status.status);
    }
    if (name == "pm") return "pm " + std::to_string(GetPMStatus());
    if (name == "sysid") return text_line("sysid", GetDefaultSystemID());
    if (name == "tierf") return "tierf " + std::to_string(check_is_system_TierF_or_higher());
    if (name == "reset") return "reset " + std::to_string(send_havrik_reset_cmd());
    if (name == "product") return text_line("product", GetProductName());
    if (name == "default-product") return text_line("default-product", GetDefaultProductName());
    if (name == "facade-init") {
        return "facade-init " + std::to_string(facade().Initialize(static_cast<const IPMITimingSettings*>(nullptr)));
    }
    if (name == "raw") return raw_request(std::vector<std::string>(parts.begin() + 1, parts.end()));
    if (name == "timing" && parts.size() == 3) {
        g_use_timing = true;
        g_timing.RetryCount = static_cast<int>(std::strtol(parts[1].c_str(), nullptr, 10));
        g_timing.RetryInterval = static_cast<int>(std::strtol(parts[2].c_str(), nullptr, 10));
        return "timing";
    }
    if (name == "null-block") return "null-block " + std::to_string(facade().IPMIRequest(nullptr));
    if (name == "threads" && parts.size() >= 4) {
        const int count = static_cast<int>(std::strtol(parts[1].c_str(), nullptr, 10));
        const std::vector<std::string> bytes(parts.begin() + 2, parts.end());
        RVKIPMIInterfaceImpl& shared = facade();
        std::vector<std::thread> threads;
        std::vector<std::string> lines(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                lines[static_cast<std::size_t>(i)] = raw_request(bytes);
                shared.Release();
            });
        }
        for (std::thread& thread : threads) thread.join();
        std::string out = "threads";
        for (const std::string& line : lines) out += " [" + line + "]";
        return out;
    }
    if (name == "facade-release") return "facade-release " + std::to_string(facade().Release());
    if (name == "drop-facade") {
        g_facade.reset();
        return "drop-facade";
    }
    return "unknown step " + step;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string line = run_step(argv[i]);
        std::lock_guard<std::mutex> hold(g_print);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
