// Request context, authentication header, transfer handle and the capture of the answer.
#include "curl_transfer.h"

#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "curl_path_rule.h"
#include "vk_common_utility/signals/end_signal.h"

#ifndef VK_REDFISH_CONNECT_TIMEOUT_SECONDS
#define VK_REDFISH_CONNECT_TIMEOUT_SECONDS 30
#endif
#ifndef VK_REDFISH_LOW_SPEED_SECONDS
#define VK_REDFISH_LOW_SPEED_SECONDS 300
#endif
#ifndef VK_REDFISH_REQUEST_DEADLINE_SECONDS
#define VK_REDFISH_REQUEST_DEADLINE_SECONDS 300
#endif
#ifndef VK_REDFISH_UPLOAD_DEADLINE_SECONDS
#define VK_REDFISH_UPLOAD_DEADLINE_SECONDS 3600
#endif
#ifndef VK_REDFISH_CA_FILE
#define VK_REDFISH_CA_FILE ""
#endif

namespace {
// TCP and TLS together must be through within this time.
constexpr long kConnectTimeoutSeconds = VK_REDFISH_CONNECT_TIMEOUT_SECONDS;
// A transfer below this many bytes per second for kLowSpeedSeconds is abandoned.
constexpr long kLowSpeedBytesPerSecond = 1;
constexpr long kLowSpeedSeconds = VK_REDFISH_LOW_SPEED_SECONDS;
// Whatever the BMC sends, a request ends within its deadline: a request without a file body...
constexpr long kRequestDeadlineSeconds = VK_REDFISH_REQUEST_DEADLINE_SECONDS;
// ...and an upload of a package.
constexpr long kUploadDeadlineSeconds = VK_REDFISH_UPLOAD_DEADLINE_SECONDS;
constexpr long kMillisecondsPerSecond = 1000;
// The most an answer's body (and, alike, its header block) may hold.
constexpr std::size_t kAnswerLimitBytes = std::size_t{16} << 20;
// How the status line of an answer starts.
constexpr std::string_view kStatusLineStart = "HTTP/";
// One CA file instead of libcurl's default store, when the build names one.
constexpr char kTrustAnchorFile[] = VK_REDFISH_CA_FILE;

void Wipe(std::string& text) { explicit_bzero(text.data(), text.size()); }

// Called by libcurl at least once a second while a transfer runs: a signal that ends the run
// aborts the transfer (CURLE_ABORTED_BY_CALLBACK), unless the thread keeps its pace.
int StopOnEndSignal(void* /*unused*/, curl_off_t /*unused*/, curl_off_t /*unused*/, curl_off_t /*unused*/,
                    curl_off_t /*unused*/) noexcept {
    return vk::forward_work_stops() ? 1 : 0;
}

// Never throws: a failure is reported to libcurl by taking fewer bytes than offered, which ends
// the transfer with its write error.
std::size_t Capture(const char* data, std::size_t size, std::size_t count, void* target) noexcept {
    if (target == nullptr) return 0;
    auto* capture = static_cast<AnswerCapture*>(target);
    const std::size_t bytes = size * count;
    if (bytes > kAnswerLimitBytes - capture->text.size()) {
        capture->overLimit = true;
        return 0;
    }
    try {
        capture->text.append(data, bytes);
    } catch (...) {
        capture->outOfMemory = true;
        return 0;
    }
    return bytes;
}
}  // namespace

extern "C" std::size_t CurlBodyCallback(char* data, std::size_t size, std::size_t count, void* stream) noexcept {
    return Capture(data, size, count, stream);
}
// Every answer's header block starts with its status line. Interim answers (100 Continue,
// 103 Early Hints) come before the final one with headers of their own: a status line starts
// the capture anew, so only the final answer's headers are kept.
extern "C" std::size_t CurlHeaderCallback(char* data, std::size_t size, std::size_t count, void* stream) noexcept {
    const std::size_t bytes = size * count;
    if (stream != nullptr && bytes >= kStatusLineStart.size() &&
        std::string_view(data, kStatusLineStart.size()) == kStatusLineStart) {
        auto* capture = static_cast<AnswerCapture*>(stream);
        Wipe(capture->text);
        capture->text.clear();
    }
    return Capture(data, size, count, stream);
}

long TransferDeadlineMilliseconds(TransferKind kind) {
    return (kind == TransferKind::kUpload ? kUploadDeadlineSeconds : kRequestDeadlineSeconds) * kMillisecondsPerSecond;
}

void HTTPResponse::Clear() {
    headerBuffer.reset();
    bodyBuffer.reset();
    status = -1;
}

QRNCurlCommon::QRNCurlCommon(const RedfishConnectionInfo& connection, const std::string& resourcePath,
                             const std::string& interfaceName, const RequestAuthInfo& auth)
    : connection_(connection),
      port_(connection.port),
      interfaceName_(interfaceName),
      basicAuth_(auth.authKind == RequestAuthInfo::kBasic) {
    const std::string path = AcceptedResourcePath(connection, resourcePath);
    valid_ = !path.empty();
    if (!valid_) RF_LOG("QRNCurlCommon refused resource path %s", resourcePath.c_str());
    url_ = "https://" + UrlHost(connection) + ":" + PortText(connection.port) + path;
    if (basicAuth_) {
        if (auto* basic = dynamic_cast<IQRNRedfishBasicAuthMethod*>(auth.authMethod)) {
            std::string user = basic->GetUserName();
            std::string password = basic->GetPassword();
            userName_ = user;
            password_ = password;
            Wipe(user);
            Wipe(password);
        }
    }
}

QRNCurlCommon::~QRNCurlCommon() {
    Wipe(userName_);
    Wipe(password_);
}

HeaderMap BuildAuthHeader(const RequestAuthInfo& auth) {
    HeaderMap headers;
    if (auth.authKind == RequestAuthInfo::kBasic) {
        RF_LOG("Using Basic Authentication");
        return headers;
    }
    if (auth.authKind != RequestAuthInfo::kToken) return headers;
    auto* oauth = dynamic_cast<IQRNRedfishOAuthMethod*>(auth.authMethod);
    if (oauth == nullptr) return headers;
    std::string token = oauth->GetToken();
    if (!token.empty()) {
        headers["Authorization"] = "bearer " + token;
        RF_LOG("Using OAuth Authentication");
    }
    Wipe(token);
    return headers;
}

CurlTransfer::CurlTransfer(CurlTransfer&& other) noexcept
    : handle(other.handle),
      headerList(other.headerList),
      form(other.form),
      result(other.result),
      body(std::move(other.body)),
      header(std::move(other.header)) {
    other.handle = nullptr;
    other.headerList = nullptr;
    other.form = nullptr;
}

CurlTransfer::~CurlTransfer() { Release(); }

void CurlTransfer::Release() {
    const CurlApi& curl = Curl();
    if (handle != nullptr) curl.easy_cleanup(handle);
    if (headerList != nullptr) curl.slist_free_all(headerList);
    if (form != nullptr) curl.formfree(form);
    handle = nullptr;
    headerList = nullptr;
    form = nullptr;
}

CurlTransfer InitCurlHandle(const QRNCurlCommon& context, const std::string& url, long timeoutMilliseconds) {
    CurlTransfer transfer;
    transfer.header = std::make_unique<AnswerCapture>();
    transfer.body = std::make_unique<AnswerCapture>();
    const CurlApi& curl = Curl();
    transfer.handle = curl.easy_init != nullptr ? curl.easy_init() : nullptr;
    if (transfer.handle == nullptr) {
        RF_LOG("CURL Init Failed");
        transfer.header.reset();
        transfer.body.reset();
        return transfer;
    }
    CURL* h = transfer.handle;
    curl.easy_setopt(h, CURLOPT_VERBOSE, 0L);
    if (!context.basicAuth_) {
        RF_LOG("Using Usbnic Interface %s", context.interfaceName_.c_str());
        if (!context.interfaceName_.empty()) {
            // "if!" binds to the interface itself: a missing interface fails the transfer.
            const std::string binding = "if!" + context.interfaceName_;
            curl.easy_setopt(h, CURLOPT_INTERFACE, binding.c_str());
        }
    }
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (kTrustAnchorFile[0] != '\0') curl.easy_setopt(h, CURLOPT_CAINFO, kTrustAnchorFile);
    // BMC traffic never goes through a proxy named by the environment.
    curl.easy_setopt(h, CURLOPT_PROXY, "");
    // Redirects are followed by the request operations, which keep them on the BMC.
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlBodyCallback);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, transfer.body.get());
    curl.easy_setopt(h, CURLOPT_HEADERDATA, transfer.header.get());
    curl.easy_setopt(h, CURLOPT_URL, url.c_str());
    curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (context.port_ != 0) curl.easy_setopt(h, CURLOPT_PORT, static_cast<long>(context.port_));
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMilliseconds);
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &StopOnEndSignal);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (context.basicAuth_) {
        std::string credentials = context.userName_ + ":" + context.password_;
        curl.easy_setopt(h, CURLOPT_USERPWD, credentials.c_str());
        Wipe(credentials);
    }
    return transfer;
}

curl_slist* BuildHeaderList(CURL* handle, const HeaderMap& headers) {
    if (headers.empty()) return nullptr;
    const CurlApi& curl = Curl();
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        std::string line = name + ":" + value;
        list = curl.slist_append(list, line.c_str());
        Wipe(line);
    }
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    return list;
}

void LogAbandonedAnswer(const CurlTransfer& transfer, const std::string& url) {
    for (const AnswerCapture* capture : {transfer.body.get(), transfer.header.get()}) {
        if (capture == nullptr) continue;
        if (capture->overLimit) {
            RF_LOG("Answer of %s exceeds %zu bytes: transfer abandoned", url.c_str(), kAnswerLimitBytes);
        }
        if (capture->outOfMemory) RF_LOG("No memory for the answer of %s: transfer abandoned", url.c_str());
    }
}

void StoreResponse(CurlTransfer& transfer, HTTPResponse& response) {
    if (transfer.result == 0 && transfer.handle != nullptr) {
        long status = 0;
        Curl().easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        response.headerBuffer = std::make_unique<std::string>(std::move(transfer.header->text));
        response.bodyBuffer = std::make_unique<std::string>(std::move(transfer.body->text));
    }
    transfer.header.reset();
    transfer.body.reset();
    transfer.Release();
}

std::uint32_t ConvertHttpStatus(std::int64_t status) {
    RF_LOG("http status code for conversion = %d", static_cast<int>(status));
    if (status >= 200 && status <= 299) return redfish::kSuccess;
    return redfish::kGeneralFailure | static_cast<std::uint32_t>(status);
}

std::uint32_t ConvertCurlError(std::uint32_t code) {
    RF_LOG("curl error code for conversion = %d", static_cast<int>(code));
    return redfish::kCurlFailureBase | code;
}

std::mutex& TransferMutex() {
    static std::mutex mutex;
    return mutex;
}
