// Finding and loading libcurl.
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_transport.h"
#include "curl_api.h"
#include "esxi_kernel.h"
#include "vk_VKBaseUtils/PlatformImpl.h"
#include "vk_common_utility/process/program_search.h"

namespace {
// On ESXi this full path is the only file tried.
constexpr char kEsxiCurlLibrary[] = "/lib64/libcurl.so.4";
// libcurl's sonames, tried in order through the dynamic loader's own search: the usual
// build first, then the names under which distributions ship their other TLS builds.
constexpr const char* kCurlSonames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4", "libcurl.so.3"};
// Bytes read from the command's pipe at a time.
constexpr std::size_t kPipeChunk = 100;

// Shared by the whole process. If a lookup fails, the entries stored before it stay in place.
CurlApi g_curl;
void* g_curl_library = nullptr;

struct Lookup {
    const char* name;
    int identifier;
};
// Every name must resolve. LoadCurlLibrary stops at the first name it cannot find.
constexpr Lookup kLookups[] = {
    {"curl_easy_init", CURL_EASY_INIT},       {"curl_easy_setopt", CURL_EASY_SETOPT},
    {"curl_easy_perform", CURL_EASY_PERFORM}, {"curl_easy_cleanup", CURL_EASY_CLEANUP},
    {"curl_slist_append", CURL_SLIST_APPEND}, {"curl_slist_free_all", CURL_SLIST_FREE_ALL},
    {"curl_easy_getinfo", CURL_EASY_GETINFO}, {"curl_formadd", CURL_FORMADD},
    {"curl_formfree", CURL_FORMFREE},
};

template <typename T>
void Store(T& slot, void* address) {
    // Turns the loader's void* into the slot's function-pointer type.
    slot = reinterpret_cast<T>(address);
}
}  // namespace

const CurlApi& Curl() { return g_curl; }

void SetCurlFunction(int identifier, void* address) {
    switch (identifier) {
        case CURL_EASY_INIT: Store(g_curl.easy_init, address); break;
        case CURL_EASY_PERFORM: Store(g_curl.easy_perform, address); break;
        case CURL_EASY_CLEANUP: Store(g_curl.easy_cleanup, address); break;
        case CURL_EASY_SETOPT: Store(g_curl.easy_setopt, address); break;
        case CURL_SLIST_FREE_ALL: Store(g_curl.slist_free_all, address); break;
        case CURL_SLIST_APPEND: Store(g_curl.slist_append, address); break;
        case CURL_EASY_GETINFO: Store(g_curl.easy_getinfo, address); break;
        case CURL_FORMADD: Store(g_curl.formadd, address); break;
        case CURL_FORMFREE: Store(g_curl.formfree, address); break;
        default: break;
    }
}

std::string RunShellCommand(const std::string& command) {
    // The command runs through the program search path.
    FILE* pipe = ::popen(vk::with_program_search_path(command).c_str(), "r");
    if (pipe == nullptr) return "";
    std::string output;
    char buffer[kPipeChunk];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
        output.append(buffer, n);
        // A short read ends the loop. For example, 250 bytes of output are read as 100, 100 and
        // 50.
        if (n < sizeof buffer) break;
    }
    const int status = ::pclose(pipe);
    // Any non-zero status from pclose discards all output read so far and gives "".
    if (status != 0) {
        RF_LOG("%s :Failed(%d)", command.c_str(), status);
        return "";
    }
    return output;
}

namespace {
// Loads libcurl by the first of its sonames that the dynamic loader finds (no outside program
// is asked); `name` tells which, or every name tried when none is found.
void* LoadCurlBySoname(std::string& name) {
    std::string tried;
    for (const char* soname : kCurlSonames) {
        if (void* handle = PlatformLoadSharedLibrary(soname)) {
            name = soname;
            return handle;
        }
        // Builds a comma-separated list of the names tried, for example "libcurl.so.4,
        // libcurl-gnutls.so.4", which is logged when none loads.
        tried += tried.empty() ? soname : std::string(", ") + soname;
    }
    name = tried;
    return nullptr;
}
}  // namespace

std::uint32_t LoadCurlLibrary() {
    std::string name = kEsxiCurlLibrary;
    // Outside ESXi, the soname search overwrites name with the soname it loaded or with the list
    // of names tried.
    g_curl_library = IsESXiKernel() ? PlatformLoadSharedLibrary(name) : LoadCurlBySoname(name);
    RF_LOG("CURL_LIB_NAME = %s", name.c_str());
    if (g_curl_library == nullptr) {
        RF_LOG("Unable to load library = %s", name.c_str());
        return redfish::kCurlNotLoaded;
    }
    // If a function is missing, the loaded handle stays in g_curl_library and kCurlNotLoaded is
    // returned.
    for (const Lookup& lookup : kLookups) {
        void* address = PlatformGetProcAddress(g_curl_library, lookup.name);
        if (address == nullptr) {
            RF_LOG("Unable to Get Address of function = %s", lookup.name);
            return redfish::kCurlNotLoaded;
        }
        SetCurlFunction(lookup.identifier, address);
    }
    return redfish::kSuccess;
}
