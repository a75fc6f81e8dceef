// Upload benchmark driver (benchmarks/redfish-upload-bench): one firmware upload through the
// Redfish library's transport, raw body or multipart, bound to the USB NIC interface, with a
// bearer token. Prints "rc=0x..." and "status=N"; exits 0 only when the BMC took the file.
//
// Usage: vk_redfish_upload_bench_driver raw|multipart HOST PORT IFACE PATH FILE
#include <cstdio>
#include <string>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_transport.h"

namespace {
constexpr int kArgumentCount = 7;
constexpr std::int32_t kOpenBmcType = 2;

class BenchToken : public IQRNRedfishOAuthMethod {
public:
    std::string GetToken() override { return "bench-token"; }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != kArgumentCount) {
        std::fprintf(stderr, "usage: %s raw|multipart HOST PORT IFACE PATH FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (API_QRN_REDFISH::Initialize("upload_bench.log") != 0) {
        std::fprintf(stderr, "the Redfish library did not initialise\n");
        return 1;
    }
    BenchToken token;
    RedfishConnectionInfo connection;
    connection.host = argv[2];
    connection.port = std::stoll(argv[3]);
    connection.interfaceName = argv[4];
    connection.auth.authKind = RequestAuthInfo::kToken;
    connection.auth.authMethod = &token;
    IsValidIPAddress(connection);
    MultipartUploadEnabled = mode == "multipart";
    HTTPResponse response;
    std::uint32_t rc = 0;
    {
        QRNCurlCommon context(connection, argv[5], connection.interfaceName, connection.auth);
        rc = context.FileUploadPostData(argv[6], BuildAuthHeader(connection.auth), &response, kOpenBmcType);
    }
    std::printf("rc=0x%X\nstatus=%lld\n", rc, static_cast<long long>(response.status));
    API_QRN_REDFISH::Finalize();
    return rc == 0 ? 0 : 1;
}
