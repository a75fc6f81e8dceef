// Request operations: GET with retries, POST, PATCH, DELETE and the file uploads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "curl_transfer.h"
#include "redfish_sleep.h"

bool MultipartUploadEnabled = false;

namespace {
constexpr std::uint32_t kRetryPauseSeconds = 10;
constexpr int kAttemptsPerPass = 3;
constexpr int kLastPass = 11;     // passes count up to this value
constexpr int kNoRetryPass = 10;  // a GET without retries starts here: one pass
constexpr std::int32_t kBmcOpenBmc = 2;
constexpr std::int32_t kBmcHavrik = 1;

bool IsRetriedStatus(std::int64_t status) { return status == 401 || status == 404 || (status >= 500 && status <= 504); }

// Files are uploaded only when they can be read.
bool IsReadableFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string UpdateParameters(std::int32_t bmcType) {
    cJSON* parameters = nullptr;
    if (bmcType == kBmcOpenBmc) {
        parameters = cJSON_CreateObject();
        cJSON* targets = cJSON_AddArrayToObject(parameters, "Targets");
        cJSON_AddItemToArray(targets, cJSON_CreateString("/redfish/v1/Managers/bmc"));
        cJSON* maker = cJSON_AddObjectToObject(cJSON_AddObjectToObject(parameters, "Oem"), "Orvane");
        cJSON_AddStringToObject(maker, "OperationType", "update");
        cJSON_AddStringToObject(parameters, "@Redfish.OperationApplyTime", APPLY_TIME_ON_RESET.c_str());
    } else if (bmcType == kBmcHavrik) {
        parameters = cJSON_CreateObject();
        cJSON_AddArrayToObject(parameters, "Targets");
        cJSON_AddStringToObject(parameters, "@Redfish.OperationApplyTime", APPLY_TIME_ON_RESET.c_str());
    }
    if (parameters == nullptr) return "";
    char* printed = cJSON_Print(parameters);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(parameters);
    RF_LOG("Update Parms For Multipart Update: %s", text.c_str());
    return text;
}

// Runs one transfer: `configure` sets the operation's own options. Returns libcurl's code, or
// 0xE000 without a handle.
template <typename Configure>
std::int32_t RunTransfer(const QRNCurlCommon& context, const HeaderMap& headers, HTTPResponse& response,
                         Configure configure) {
    CurlTransfer transfer = InitCurlHandle(context);
    if (transfer.handle == nullptr) return kNoTransferHandle;
    if (!configure(transfer)) {
        transfer.result = kNoTransferHandle;
        return transfer.result;
    }
    transfer.headerList = BuildHeaderList(transfer.handle, headers);
    transfer.result = Curl().easy_perform(transfer.handle);
    StoreResponse(transfer, response);
    return transfer.result;
}

std::size_t ReadFileCallback(char* buffer, std::size_t size, std::size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

bool AddFilePart(CurlTransfer& t, const char* name, const std::string& path, const char* type) {
    curl_httppost* last = nullptr;
    for (curl_httppost* p = t.form; p != nullptr; p = p->next) last = p;
    if (type != nullptr) {
        return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_FILE, path.c_str(),
                              CURLFORM_CONTENTTYPE, type, CURLFORM_END) == CURL_FORMADD_OK;
    }
    return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_FILE, path.c_str(), CURLFORM_END) ==
           CURL_FORMADD_OK;
}

bool AddTextPart(CurlTransfer& t, const char* name, const std::string& text, const char* type) {
    curl_httppost* last = nullptr;
    for (curl_httppost* p = t.form; p != nullptr; p = p->next) last = p;
    if (type != nullptr) {
        return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_COPYCONTENTS, text.c_str(),
                              CURLFORM_CONTENTSLENGTH, static_cast<long>(text.size()), CURLFORM_CONTENTTYPE, type,
                              CURLFORM_END) == CURL_FORMADD_OK;
    }
    return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_COPYCONTENTS, text.c_str(),
                          CURLFORM_CONTENTSLENGTH, static_cast<long>(text.size()), CURLFORM_END) == CURL_FORMADD_OK;
}

bool SetForm(CurlTransfer& t, bool built) {
    if (!built) return false;
    Curl().easy_setopt(t.handle, CURLOPT_HTTPPOST, t.form);
    return true;
}

// Common frame of the public operations.
template <typename Local>
std::uint32_t Public(const QRNCurlCommon& context, const char* logFormat, HTTPResponse* response, Local local) {
    if (response == nullptr) {
        RF_LOG("HTTPResponse handle is NULL");
        return redfish::kGeneralFailure;
    }
    RF_LOG(logFormat, context.url_.c_str());
    if (!context.valid_) return redfish::kGeneralFailure;
    std::int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(TransferMutex());
        result = local();
    }
    if (result != 0) return ConvertCurlError(static_cast<std::uint32_t>(result));
    return ConvertHttpStatus(response->status);
}

std::int32_t LocalBodyRequest(const QRNCurlCommon& context, const char* method, const std::string* body,
                              const HeaderMap& headers, HTTPResponse& response) {
    return RunTransfer(context, headers, response, [&](CurlTransfer& t) {
        if (body != nullptr) Curl().easy_setopt(t.handle, CURLOPT_POSTFIELDS, body->c_str());
        Curl().easy_setopt(t.handle, CURLOPT_CUSTOMREQUEST, method);
        return true;
    });
}

std::int32_t LogResult(const char* name, std::int32_t result) {
    RF_LOG("%s Ret Value = %d", name, result);
    return result;
}

std::int32_t localFileUploadPostData(const QRNCurlCommon& context, const std::string& path, const HeaderMap& headers,
                                     HTTPResponse& response) {
    RF_LOG("localFileUploadPostData Path = %s", path.c_str());
    struct stat info {};
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0) {
        if (file != nullptr) std::fclose(file);
        return LogResult("localFileUploadPostData", kNoTransferHandle);
    }
    CurlTransfer transfer = InitCurlHandle(context);
    if (transfer.handle == nullptr) {
        std::fclose(file);
        return LogResult("localFileUploadPostData", kNoTransferHandle);
    }
    const CurlApi& curl = Curl();
    curl.easy_setopt(transfer.handle, CURLOPT_POST, 1L);
    curl.easy_setopt(transfer.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(info.st_size));
    curl.easy_setopt(transfer.handle, CURLOPT_READFUNCTION, &ReadFileCallback);
    curl.easy_setopt(transfer.handle, CURLOPT_READDATA, file);
    transfer.headerList = BuildHeaderList(transfer.handle, headers);
    curl.easy_setopt(transfer.handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    transfer.result = curl.easy_perform(transfer.handle);
    StoreResponse(transfer, response);
    std::fclose(file);
    return LogResult("localFileUploadPostData", transfer.result);
}

}  // namespace

std::uint32_t QRNCurlCommon::PostURL(const std::string& body, const HeaderMap& headers, HTTPResponse* response) {
    return Public(*this, "POST: %s", response, [&] {
        return LogResult("localPostURL", LocalBodyRequest(*this, "POST", &body, headers, *response));
    });
}

std::uint32_t QRNCurlCommon::PatchURL(const std::string& body, const HeaderMap& headers, HTTPResponse* response) {
    return Public(*this, "PATCH: %s", response, [&] {
        return LogResult("localPatchURL", LocalBodyRequest(*this, "PATCH", &body, headers, *response));
    });
}

std::uint32_t QRNCurlCommon::DeleteURL(const HeaderMap& headers, HTTPResponse* response) {
    return Public(*this, "DELETE: %s", response, [&] {
        return LogResult("localDeleteURL", LocalBodyRequest(*this, "DELETE", nullptr, headers, *response));
    });
}

std::uint32_t QRNCurlCommon::FileUpload(const std::string& filePath, const HeaderMap& headers, HTTPResponse* response) {
    if (response != nullptr && !IsReadableFile(filePath)) return redfish::kGeneralFailure;
    return Public(*this, "FileUpload POST: %s", response, [&] {
        RF_LOG("localFileUpload Path = %s", filePath.c_str());
        return LogResult("localFileUpload", RunTransfer(*this, headers, *response, [&](CurlTransfer& t) {
                             return SetForm(t, AddFilePart(t, "sendfile", filePath, nullptr) &&
                                                   AddTextPart(t, "filename", filePath, nullptr) &&
                                                   AddTextPart(t, "submit", "send", nullptr));
                         }));
    });
}

std::uint32_t QRNCurlCommon::FileUploadPostData(const std::string& filePath, const HeaderMap& headers,
                                                HTTPResponse* response, std::int32_t bmcType) {
    if (response != nullptr && !IsReadableFile(filePath)) return redfish::kGeneralFailure;
    return Public(*this, "POST: %s", response, [&] {
        if (!MultipartUploadEnabled) return localFileUploadPostData(*this, filePath, headers, *response);
        RF_LOG("localMultipartFileUpload Path = %s", filePath.c_str());
        const std::string parameters = UpdateParameters(bmcType);
        return LogResult("localMultipartFileUpload", RunTransfer(*this, headers, *response, [&](CurlTransfer& t) {
                             return SetForm(t, AddTextPart(t, "UpdateParameters", parameters, "application/json") &&
                                                   AddFilePart(t, "UpdateFile", filePath, "application/octet-stream"));
                         }));
    });
}

namespace {
std::uint32_t FileAndJsonUpload(QRNCurlCommon& context, const char* name, const char* logFormat,
                                const std::string& filePath, const std::string& json, const HeaderMap& headers,
                                HTTPResponse* response) {
    if (response != nullptr && !IsReadableFile(filePath)) return redfish::kGeneralFailure;
    return Public(context, logFormat, response, [&] {
        RF_LOG("%s Path = %s", name, filePath.c_str());
        return LogResult(name, RunTransfer(context, headers, *response, [&](CurlTransfer& t) {
                             return SetForm(t, AddFilePart(t, "UpdateFile", filePath, "application/octet-stream") &&
                                                   AddTextPart(t, "UpdateParameters", json, "application/json"));
                         }));
    });
}
}  // namespace

std::uint32_t QRNCurlCommon::FileUploadForRollback(const std::string& filePath, const std::string& json,
                                                   const HeaderMap& headers, HTTPResponse* response) {
    return FileAndJsonUpload(*this, "localFileUploadForRollback", "FileUploadForRollback POST: %s", filePath, json,
                             headers, response);
}

std::uint32_t QRNCurlCommon::FileUploadWithPostData(const std::string& filePath, const std::string& json,
                                                    const HeaderMap& headers, HTTPResponse* response) {
    return FileAndJsonUpload(*this, "localFileUploadWithPostData", "FileUploadWithPostData POST: %s", filePath, json,
                             headers, response);
}

std::uint32_t GetURL(const RedfishConnectionInfo& connection, const std::string& resourcePath,
                     const RequestAuthInfo& auth, HTTPResponse* response, std::uint8_t retry) {
    if (response == nullptr) {
        RF_LOG("HTTPResponse handle is NULL");
        return redfish::kGeneralFailure;
    }
    QRNCurlCommon context(connection, resourcePath, connection.interfaceName, auth);
    RF_LOG("GET: %s", context.url_.c_str());
    if (!context.valid_) return redfish::kGeneralFailure;
    std::uint32_t result = redfish::kGeneralFailure;
    for (int pass = retry != 0 ? 0 : kNoRetryPass;;) {
        const HeaderMap headers = BuildAuthHeader(auth);
        std::int64_t status = -1;
        {
            std::unique_lock<std::mutex> lock(TransferMutex());
            for (int attempt = 1;; ++attempt) {
                const std::int32_t code = RunTransfer(context, headers, *response, [](CurlTransfer&) { return true; });
                RF_LOG("localGetURL Ret Value = %d", code);
                if (code == 0) {
                    lock.unlock();
                    status = response->status;
                    RF_LOG("http status code for conversion = %d", static_cast<int>(status));
                    if (status >= 200 && status <= 299) return redfish::kSuccess;
                    result = redfish::kGeneralFailure | static_cast<std::uint32_t>(status);
                    break;
                }
                RedfishSleepSeconds(kRetryPauseSeconds);
                if (attempt < kAttemptsPerPass) continue;
                lock.unlock();
                result = ConvertCurlError(static_cast<std::uint32_t>(code));
                status = response->status;
                break;
            }
        }
        if (!IsRetriedStatus(status)) return result;
        RF_LOG("Get: %s, HttpStatus : %d, sleepSec = %d, RetCount = %d", context.url_.c_str(), static_cast<int>(status),
               static_cast<int>(kRetryPauseSeconds), pass);
        RF_LOG("Response:%s", response->bodyBuffer ? response->bodyBuffer->c_str() : "");
        RedfishSleepSeconds(kRetryPauseSeconds);
        if (++pass >= kLastPass) return result;
    }
}
