// The pieces one transfer is built from.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "RedfishLib/redfish_transport.h"
#include "curl_api.h"

// Bytes received for one part of an answer (body or header block). The write callbacks stop the
// transfer instead of growing it past its limit or when memory runs out, and say which.
struct AnswerCapture {
    std::string text;
    bool overLimit = false;
    bool outOfMemory = false;
};

// State of one transfer attempt; releases the libcurl resources it still holds. The captures
// live on the heap: libcurl keeps their addresses while the transfer itself is moved.
struct CurlTransfer {
    CURL* handle = nullptr;
    curl_slist* headerList = nullptr;
    curl_httppost* form = nullptr;
    std::int32_t result = 0;
    std::unique_ptr<AnswerCapture> body;
    std::unique_ptr<AnswerCapture> header;

    CurlTransfer() = default;
    CurlTransfer(CurlTransfer&& other) noexcept;
    CurlTransfer& operator=(CurlTransfer&&) = delete;
    ~CurlTransfer();
    void Release();
};

constexpr std::int32_t kNoTransferHandle = 0xE000;

// Whether a transfer carries a file body: uploads get the longer deadline.
enum class TransferKind { kRequest, kUpload };
// The time a whole request (every redirect hop of it included) may take.
long TransferDeadlineMilliseconds(TransferKind kind);

// A transfer of `url` (the context's own URL or a redirect target on it) that must end within
// `timeoutMilliseconds`. Redirects are not followed by libcurl: see the request operations.
CurlTransfer InitCurlHandle(const QRNCurlCommon& context, const std::string& url, long timeoutMilliseconds);
curl_slist* BuildHeaderList(CURL* handle, const HeaderMap& headers);
// Logs an answer that was abandoned in a write callback (too large, or no memory for it).
void LogAbandonedAnswer(const CurlTransfer& transfer, const std::string& url);
void StoreResponse(CurlTransfer& transfer, HTTPResponse& response);
// The process-wide lock that lets one transfer run at a time.
std::mutex& TransferMutex();
