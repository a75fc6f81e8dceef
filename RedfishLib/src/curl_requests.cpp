// Request operations: GET with retries, POST, PATCH, DELETE and the file uploads.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "curl_path_rule.h"
#include "curl_transfer.h"
#include "redfish_sleep.h"
#include "redfish_stop.h"
#include "upload_source.h"

// Chooses, for FileUploadPostData, between a raw body (false) and a multipart form with update
// parameters (true).
bool MultipartUploadEnabled = false;

namespace {
// Pause after each failed GET attempt and again before each further pass.
constexpr std::uint32_t kRetryPauseSeconds = 10;
constexpr int kAttemptsPerPass = 3;
constexpr int kLastPass = 11;     // passes count up to this value
constexpr int kNoRetryPass = 10;  // a GET without retries starts here: one pass
constexpr std::int32_t kBmcOpenBmc = 2;
constexpr std::int32_t kBmcHavrik = 1;
// Redirects followed at most by one request.
constexpr int kMaxRedirects = 5;

// Answers that make GetURL run another pass: 401, 404 and 500 through 504.
bool IsRetriedStatus(std::int64_t status) { return status == 401 || status == 404 || (status >= 500 && status <= 504); }

// Builds the JSON parameters part of a multipart update for the two known BMC types; any other
// type gives "", which is then sent as an empty parameters part.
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
    // The printed text is copied before the printed buffer and the tree are freed, so the returned
    // string owns its bytes.
    char* printed = cJSON_Print(parameters);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(parameters);
    RF_LOG("Update Parms For Multipart Update: %s", text.c_str());
    return text;
}

// Which redirects a request follows: a GET follows every redirect status; a request with a
// method or body of its own only those that keep both (307, 308), so an install is never turned
// into a GET that reads as its success.
enum class Redirects { kAll, kKeepingTheMethod };

bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL the answer just received redirects to, when it is to be followed; "" otherwise (the
// redirect answer is then the request's answer).
std::string RedirectTarget(const QRNCurlCommon& context, const CurlTransfer& transfer, Redirects redirects, int hop) {
    long status = 0;
    // The status and Location are read from the handle before StoreResponse releases it.
    Curl().easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (!IsRedirectStatus(status)) return "";
    char* location = nullptr;
    Curl().easy_getinfo(transfer.handle, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr || *location == '\0') return "";
    // A request with its own method or body follows only 307 and 308, which keep both.
    if (redirects == Redirects::kKeepingTheMethod && status != 307 && status != 308) {
        RF_LOG("Redirect %ld to %s not followed: it would change the request", status, location);
        return "";
    }
    // Hops 0 to 4 may follow a redirect; at hop 5 the redirect answer itself is returned, so at
    // most five redirects are followed.
    if (hop >= kMaxRedirects) {
        RF_LOG("Redirect to %s not followed: more than %d redirects", location, kMaxRedirects);
        return "";
    }
    // The Location must pass the same path rule as the resource path, so it may only be a plain
    // path or an https URL on the connection's own host and port.
    const std::string path = AcceptedResourcePath(context.connection_, location);
    if (path.empty()) {
        RF_LOG("Redirect to %s not followed: it leaves the BMC", location);
        return "";
    }
    RF_LOG("Following redirect %ld to %s", status, path.c_str());
    // The next URL is rebuilt from the connection's host and port with only the accepted path,
    // never from the Location's own scheme or authority.
    return "https://" + UrlHost(context.connection_) + ":" + PortText(context.connection_.port) + path;
}

// Runs one request: a transfer, and one more for each redirect that may be followed.
// `configure` sets the operation's own options on each. The whole request ends within the
// deadline of its kind. Returns libcurl's code of the last transfer, or 0xE000 without a handle.
template <typename Configure>
std::int32_t RunTransfer(const QRNCurlCommon& context, const HeaderMap& headers, HTTPResponse& response,
                         TransferKind kind, Redirects redirects, Configure configure) {
    // One deadline covers the first transfer and every redirect; each transfer gets only the
    // milliseconds still left as its timeout.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(TransferDeadlineMilliseconds(kind));
    std::string url = context.url_;
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
        if (RedfishStopRequested("Transfer")) return CURLE_ABORTED_BY_CALLBACK;
        // A new handle for every hop, so options and captured answers never carry over from the
        // previous transfer.
        CurlTransfer transfer = InitCurlHandle(context, url, static_cast<long>(left.count()));
        if (transfer.handle == nullptr) return kNoTransferHandle;
        // A configure step that fails, such as a failed rewind or form part, ends the request with
        // the no-handle code before anything is sent.
        if (!configure(transfer)) {
            transfer.result = kNoTransferHandle;
            return transfer.result;
        }
        transfer.headerList = BuildHeaderList(transfer.handle, headers);
        transfer.result = Curl().easy_perform(transfer.handle);
        if (transfer.result == CURLE_ABORTED_BY_CALLBACK) {
            RF_LOG("Transfer of %s stopped: the run is ending by signal %d", url.c_str(), vk::end_signal());
        }
        LogAbandonedAnswer(transfer, url);
        // The redirect is looked up before StoreResponse, because storing releases the handle; a
        // failed transfer is never followed.
        const std::string next = transfer.result == 0 ? RedirectTarget(context, transfer, redirects, hop) : "";
        // Every hop stores its answer, so the response holds the last answer received.
        StoreResponse(transfer, response);
        if (next.empty()) return transfer.result;
        url = next;
    }
}

// The file's part of a form: its bytes come through the read callback from the file opened
// before the request, sent from its start, under the file's last name.
bool AddFilePart(CurlTransfer& t, const char* name, const UploadSource& source, const char* type) {
    if (!source.Rewind()) return false;
    Curl().easy_setopt(t.handle, CURLOPT_READFUNCTION, &UploadSource::Read);
    curl_httppost* last = nullptr;
    // The form's last node is found so that formadd appends after the parts already added.
    for (curl_httppost* p = t.form; p != nullptr; p = p->next) last = p;
    const void* stream = &source;
    // The declared length must match what the read callback delivers from the rewound file.
    const long length = static_cast<long>(source.Size());
    if (type != nullptr) {
        return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_STREAM, stream, CURLFORM_CONTENTSLENGTH,
                              length, CURLFORM_FILENAME, source.FileName().c_str(), CURLFORM_CONTENTTYPE, type,
                              CURLFORM_END) == CURL_FORMADD_OK;
    }
    return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_STREAM, stream, CURLFORM_CONTENTSLENGTH,
                          length, CURLFORM_FILENAME, source.FileName().c_str(), CURLFORM_END) == CURL_FORMADD_OK;
}

bool AddTextPart(CurlTransfer& t, const char* name, const std::string& text, const char* type) {
    curl_httppost* last = nullptr;
    for (curl_httppost* p = t.form; p != nullptr; p = p->next) last = p;
    if (type != nullptr) {
        return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_COPYCONTENTS, text.c_str(),
                              CURLFORM_CONTENTSLENGTH, static_cast<long>(text.size()), CURLFORM_CONTENTTYPE, type,
                              CURLFORM_END) == CURL_FORMADD_OK;
    }
    // CURLFORM_COPYCONTENTS copies the text into the form, so the string need not outlive this
    // call.
    return Curl().formadd(&t.form, &last, CURLFORM_COPYNAME, name, CURLFORM_COPYCONTENTS, text.c_str(),
                          CURLFORM_CONTENTSLENGTH, static_cast<long>(text.size()), CURLFORM_END) == CURL_FORMADD_OK;
}

// The form is attached only when every part was built; because of the && chain in the callers, a
// failed part also skips the parts after it.
bool SetForm(CurlTransfer& t, bool built) {
    if (!built) return false;
    Curl().easy_setopt(t.handle, CURLOPT_HTTPPOST, t.form);
    return true;
}

// Common frame of the public operations.
template <typename Local>
std::uint32_t Public(const QRNCurlCommon& context, const char* logFormat, HTTPResponse* response, Local local) {
    // A null response is refused before anything else, including the log line.
    if (response == nullptr) {
        RF_LOG("HTTPResponse handle is NULL");
        return redfish::kGeneralFailure;
    }
    RF_LOG(logFormat, context.url_.c_str());
    if (!context.valid_) return redfish::kGeneralFailure;
    std::int32_t result = 0;
    {
        // The mutex serializes every transfer of every operation that goes through here.
        std::lock_guard<std::mutex> lock(TransferMutex());
        result = local();
    }
    // A libcurl failure takes precedence over any HTTP status; with a transfer result of 0 the
    // last stored status decides.
    if (result != 0) return ConvertCurlError(static_cast<std::uint32_t>(result));
    return ConvertHttpStatus(response->status);
}

std::int32_t LocalBodyRequest(const QRNCurlCommon& context, const char* method, const std::string* body,
                              const HeaderMap& headers, HTTPResponse& response) {
    return RunTransfer(context, headers, response, TransferKind::kRequest, Redirects::kKeepingTheMethod,
                       [&](CurlTransfer& t) {
                           // CURLOPT_POSTFIELDS keeps only the pointer, so the body must outlive
                           // the transfer; it does, because the caller's string lives until the
                           // public operation returns. DELETE passes no body and sets no fields.
                           if (body != nullptr) Curl().easy_setopt(t.handle, CURLOPT_POSTFIELDS, body->c_str());
                           Curl().easy_setopt(t.handle, CURLOPT_CUSTOMREQUEST, method);
                           return true;
                       });
}

std::int32_t LogResult(const char* name, std::int32_t result) {
    RF_LOG("%s Ret Value = %d", name, result);
    return result;
}

std::int32_t localFileUploadPostData(const QRNCurlCommon& context, const std::string& path, const UploadSource& source,
                                     const HeaderMap& headers, HTTPResponse& response) {
    RF_LOG("localFileUploadPostData Path = %s", path.c_str());
    const std::int32_t result = RunTransfer(
        context, headers, response, TransferKind::kUpload, Redirects::kKeepingTheMethod, [&](CurlTransfer& t) {
            // A redirected upload sends the file again from its start.
            if (!source.Rewind()) return false;
            const CurlApi& curl = Curl();
            curl.easy_setopt(t.handle, CURLOPT_POST, 1L);
            curl.easy_setopt(t.handle, CURLOPT_POSTFIELDSIZE_LARGE, source.Size());
            curl.easy_setopt(t.handle, CURLOPT_READFUNCTION, &UploadSource::Read);
            curl.easy_setopt(t.handle, CURLOPT_READDATA, &source);
            // The transfer may use only HTTP or HTTPS.
            curl.easy_setopt(t.handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
            return true;
        });
    return LogResult("localFileUploadPostData", result);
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
    UploadSource source;
    // With a null response the file is not opened, and Public then reports the null handle.
    if (response != nullptr && !source.Open(filePath)) return redfish::kGeneralFailure;
    return Public(*this, "FileUpload POST: %s", response, [&] {
        RF_LOG("localFileUpload Path = %s", filePath.c_str());
        return LogResult("localFileUpload", RunTransfer(*this, headers, *response, TransferKind::kUpload,
                                                        Redirects::kKeepingTheMethod, [&](CurlTransfer& t) {
                                                            // The form sends the file as "sendfile", the full
                                                            // path as "filename" and "send" as "submit".
                                                            return SetForm(
                                                                t, AddFilePart(t, "sendfile", source, nullptr) &&
                                                                       AddTextPart(t, "filename", filePath, nullptr) &&
                                                                       AddTextPart(t, "submit", "send", nullptr));
                                                        }));
    });
}

std::uint32_t QRNCurlCommon::FileUploadPostData(const std::string& filePath, const HeaderMap& headers,
                                                HTTPResponse* response, std::int32_t bmcType) {
    UploadSource source;
    if (response != nullptr && !source.Open(filePath)) return redfish::kGeneralFailure;
    return Public(*this, "POST: %s", response, [&] {
        // Without the multipart switch, the file is sent as the raw request body.
        if (!MultipartUploadEnabled) return localFileUploadPostData(*this, filePath, source, headers, *response);
        RF_LOG("localMultipartFileUpload Path = %s", filePath.c_str());
        // The parameters are built once, outside the configure step, so every redirect hop sends
        // the same text.
        const std::string parameters = UpdateParameters(bmcType);
        return LogResult("localMultipartFileUpload",
                         RunTransfer(*this, headers, *response, TransferKind::kUpload, Redirects::kKeepingTheMethod,
                                     [&](CurlTransfer& t) {
                                         // Here the parameters part comes before the file part;
                                         // FileAndJsonUpload adds them in the opposite order.
                                         return SetForm(
                                             t, AddTextPart(t, "UpdateParameters", parameters, "application/json") &&
                                                    AddFilePart(t, "UpdateFile", source, "application/octet-stream"));
                                     }));
    });
}

namespace {
std::uint32_t FileAndJsonUpload(QRNCurlCommon& context, const char* name, const char* logFormat,
                                const std::string& filePath, const std::string& json, const HeaderMap& headers,
                                HTTPResponse* response) {
    UploadSource source;
    if (response != nullptr && !source.Open(filePath)) return redfish::kGeneralFailure;
    return Public(context, logFormat, response, [&] {
        RF_LOG("%s Path = %s", name, filePath.c_str());
        return LogResult(
            name, RunTransfer(context, headers, *response, TransferKind::kUpload, Redirects::kKeepingTheMethod,
                              [&](CurlTransfer& t) {
                                  // The caller's JSON is sent as it is, after the file part.
                                  return SetForm(t, AddFilePart(t, "UpdateFile", source, "application/octet-stream") &&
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
    // The context checks the resource path; a refused path makes GetURL fail before any transfer.
    QRNCurlCommon context(connection, resourcePath, connection.interfaceName, auth);
    RF_LOG("GET: %s", context.url_.c_str());
    if (!context.valid_) return redfish::kGeneralFailure;
    std::uint32_t result = redfish::kGeneralFailure;
    // With retry set, passes 0 through 10 give up to 11 passes; without it the count starts at 10,
    // so the first retried status ends the run after one pass.
    for (int pass = retry != 0 ? 0 : kNoRetryPass;;) {
        // The authentication header is rebuilt on every pass, so each pass asks for the token
        // again.
        const HeaderMap headers = BuildAuthHeader(auth);
        std::int64_t status = -1;
        {
            // A unique_lock is used because the lock is released inside the loop, before status
            // checks and the pauses between passes.
            std::unique_lock<std::mutex> lock(TransferMutex());
            for (int attempt = 1;; ++attempt) {
                const std::int32_t code = RunTransfer(context, headers, *response, TransferKind::kRequest,
                                                      Redirects::kAll, [](CurlTransfer&) { return true; });
                RF_LOG("localGetURL Ret Value = %d", code);
                if (code == 0) {
                    lock.unlock();
                    status = response->status;
                    RF_LOG("http status code for conversion = %d", static_cast<int>(status));
                    // Any 2xx status returns at once; other statuses become the failure code
                    // combined with the status and may still lead to another pass.
                    if (status >= 200 && status <= 299) return redfish::kSuccess;
                    result = redfish::kGeneralFailure | static_cast<std::uint32_t>(status);
                    break;
                }
                RedfishSleepSeconds(kRetryPauseSeconds);
                // A transfer failure is tried up to three times in a pass, with a 10-second pause
                // after each attempt, including the last.
                if (attempt < kAttemptsPerPass && !RedfishStopRequested("GET attempts")) continue;
                lock.unlock();
                result = ConvertCurlError(static_cast<std::uint32_t>(code));
                // After libcurl failures, the status left in the response decides whether another
                // pass runs.
                status = response->status;
                break;
            }
        }
        // Only a 401, 404 or 500 through 504 status leads to another pass; any other result is
        // returned as it stands.
        if (!IsRetriedStatus(status)) return result;
        RF_LOG("Get: %s, HttpStatus : %d, sleepSec = %d, RetCount = %d", context.url_.c_str(), static_cast<int>(status),
               static_cast<int>(kRetryPauseSeconds), pass);
        RF_LOG("Response:%s", response->bodyBuffer ? response->bodyBuffer->c_str() : "");
        RedfishSleepSeconds(kRetryPauseSeconds);
        // The pass count rises after each pause; reaching 11, or a stop request, returns the last
        // result.
        if (++pass >= kLastPass || RedfishStopRequested("GET retries")) return result;
    }
}
