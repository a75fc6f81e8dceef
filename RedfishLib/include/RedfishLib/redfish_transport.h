// HTTPS transport over libcurl, which is loaded at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/redfish_log.h"

// One answer: raw header block, body and HTTP status (-1 while none is stored).
struct HTTPResponse {
    std::unique_ptr<std::string> headerBuffer;
    std::unique_ptr<std::string> bodyBuffer;
    std::int64_t status = -1;
    void Clear();
};

// Loads libcurl and its functions: 0 or 0xE001.
std::uint32_t LoadCurlLibrary();
std::string RunShellCommand(const std::string& command);
std::uint32_t ConvertHttpStatus(std::int64_t status);
std::uint32_t ConvertCurlError(std::uint32_t code);

// Whether uploads go out as multipart forms; set by the service information.
extern bool MultipartUploadEnabled;

// Request context of one request. A resource path from a BMC answer is accepted only as a path
// on this connection (an https URL of the same host and port is cut to its path); anything
// else makes the context unusable and every operation answers 0xE000 without a transfer.
class QRNCurlCommon {
public:
    QRNCurlCommon(const RedfishConnectionInfo& connection, const std::string& resourcePath,
                  const std::string& interfaceName, const RequestAuthInfo& auth);
    ~QRNCurlCommon();
    QRNCurlCommon(const QRNCurlCommon&) = delete;
    QRNCurlCommon& operator=(const QRNCurlCommon&) = delete;

    const std::string& url() const { return url_; }
    bool valid() const { return valid_; }

    std::uint32_t PostURL(const std::string& body, const HeaderMap& headers, HTTPResponse* response);
    std::uint32_t PatchURL(const std::string& body, const HeaderMap& headers, HTTPResponse* response);
    std::uint32_t DeleteURL(const HeaderMap& headers, HTTPResponse* response);
    std::uint32_t FileUpload(const std::string& filePath, const HeaderMap& headers, HTTPResponse* response);
    std::uint32_t FileUploadPostData(const std::string& filePath, const HeaderMap& headers, HTTPResponse* response,
                                     std::int32_t bmcType);
    std::uint32_t FileUploadForRollback(const std::string& filePath, const std::string& json, const HeaderMap& headers,
                                        HTTPResponse* response);
    std::uint32_t FileUploadWithPostData(const std::string& filePath, const std::string& json, const HeaderMap& headers,
                                         HTTPResponse* response);

    // Used by the transfers.
    RedfishConnectionInfo connection_;  // where redirects may lead
    std::string url_;
    std::int64_t port_ = 0;
    std::string interfaceName_;
    bool basicAuth_ = false;
    std::string userName_;
    std::string password_;
    bool valid_ = false;
};

// The request's header map: "Authorization" with a fresh bearer token for token authentication.
HeaderMap BuildAuthHeader(const RequestAuthInfo& auth);

// GET with retries (see the request operations); retry false makes one pass.
std::uint32_t GetURL(const RedfishConnectionInfo& connection, const std::string& resourcePath,
                     const RequestAuthInfo& auth, HTTPResponse* response, std::uint8_t retry);

// Cuts an https URL of this host (compared as an address) and port to its path; "" when the
// result is not a plain path (starting with "/", without "@", blanks or control characters).
std::string AcceptedResourcePath(const RedfishConnectionInfo& connection, const std::string& path);
