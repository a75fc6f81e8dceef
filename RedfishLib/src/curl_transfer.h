// The pieces one transfer is built from.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "RedfishLib/redfish_transport.h"
#include "curl_api.h"

// State of one transfer attempt; releases the libcurl resources it still holds.
struct CurlTransfer {
    CURL* handle = nullptr;
    curl_slist* headerList = nullptr;
    curl_httppost* form = nullptr;
    std::int32_t result = 0;
    std::unique_ptr<std::string> bodyBuffer;
    std::unique_ptr<std::string> headerBuffer;

    CurlTransfer() = default;
    CurlTransfer(CurlTransfer&& other) noexcept;
    CurlTransfer& operator=(CurlTransfer&&) = delete;
    ~CurlTransfer();
    void Release();
};

constexpr std::int32_t kNoTransferHandle = 0xE000;

CurlTransfer InitCurlHandle(const QRNCurlCommon& context);
curl_slist* BuildHeaderList(CURL* handle, const HeaderMap& headers);
void StoreResponse(CurlTransfer& transfer, HTTPResponse& response);
// The process-wide lock that lets one transfer run at a time.
std::mutex& TransferMutex();
