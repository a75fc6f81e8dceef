// Putting one update package on the BMC: upload, install request, job or task follow-up, the
// final job message, and the rollback through the BMC.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/redfish_log.h"

struct HTTPResponse;

// The final message of a job or task.
class IQRNRedfishUpdateJobMessage {
public:
    virtual ~IQRNRedfishUpdateJobMessage() = default;
    virtual std::string GetMessage() = 0;
    virtual std::string GetMessageId() = 0;
};

class QRNRedfishUpdateJobMessage : public IQRNRedfishUpdateJobMessage {
public:
    QRNRedfishUpdateJobMessage() = default;
    QRNRedfishUpdateJobMessage(std::string message, std::string messageId)
        : Message(std::move(message)), MessageId(std::move(messageId)) {}
    std::string GetMessage() override { return Message; }
    std::string GetMessageId() override { return MessageId; }

    std::string Message;
    std::string MessageId;
};

// The last message a job or task answer carried, kept for the whole process.
extern QRNRedfishUpdateJobMessage LAST_JOB_MESSAGE;

class IQRNRedfishSoftwareUpdate {
public:
    virtual ~IQRNRedfishSoftwareUpdate() = default;
    virtual std::uint32_t InstallPackage(const char* path) = 0;
    virtual std::uint32_t InstallPackage(const char* path, IQRNRedfishUpdateJobMessage** jobMessage) = 0;
    virtual std::uint32_t WaitForZBMReset(bool inBand) = 0;
    virtual std::uint32_t GetLockDownStatusOverIPMI(bool flag, std::uint8_t* lockdown) = 0;
    virtual std::uint32_t PopulateRollback(const char* path, IQRNRedfishUpdateJobMessage** jobMessage) = 0;
    virtual std::int32_t GetSystemGenerationOverIPMI(bool flag) = 0;
    virtual void LogRollbackMemberURL() = 0;
};

// One judged job or task answer.
struct JobVerdict {
    std::uint32_t status = 0;
    bool keepPolling = false;
    bool failed = false;
};

// What one job or task answer says; taskState, taskStatus and jobState lower-cased.
struct JobAnswer {
    std::string taskState;
    std::string taskStatus;
    std::string taskName;
    std::string jobState;
    std::string message;
    std::string messageId;
    bool oemMessage = false;     // Oem/Orvane carried a message and its id
    bool messagesArray = false;  // the first "Messages" element carried them
};

// Reads a job or task answer; false when the text is not JSON (nothing is changed then).
// `answer.messageId` keeps its value when the answer carries none.
bool ReadJobAnswer(const std::string& body, JobAnswer& answer, std::string* printed = nullptr);
// Reads a job-service answer after a BMC reset: JobState, JobStatus and the first message.
bool ReadJobServiceAnswer(const std::string& body, std::string& jobState, std::string& jobStatus, std::string& message,
                          std::string& messageId, std::string* printed = nullptr);
// Judges a job answer whose texts are lower-cased already (messageId as sent).
JobVerdict validatejobstatus(const std::string& taskState, const std::string& taskStatus, const std::string& jobState,
                             const std::string& messageId);
// Judges a controller task state (lower-cased texts) under the record's startIsEnough.
std::uint32_t EvaluateTaskStateZBM(const std::string& taskState, const std::string& taskStatus,
                                   std::int32_t startIsEnough);
// Reads TaskState and TaskStatus (lower-cased): 0 both found, 0xE000 one empty, 0xE006 not JSON.
std::uint32_t parseJobStatusZBM(const std::string& text, std::string& taskState, std::string& taskStatus);
// The job URI of an answer: its "Location" header, else "location", else "".
std::string ParseJobLocation(const HTTPResponse& response);
std::string BuildInstallPostData(const HTTPResponse& uploadResponse);
std::string BuildHttpPushUriOptions();
std::string BuildRollbackPostData();
std::string ToLowerAscii(std::string text);

class QRNImplRedfishSoftwareUpdate : public IQRNRedfishSoftwareUpdate {
public:
    static constexpr std::uint32_t kHavrik = 1;
    static constexpr std::uint32_t kOpenBmc = 2;

    QRNImplRedfishSoftwareUpdate(const RedfishConnectionInfo& connection, const std::string& inventoryURL,
                                 const std::string& installURL, const std::string& uploadURL,
                                 const std::string& rollbackURL);
    ~QRNImplRedfishSoftwareUpdate() override = default;

    std::uint32_t InstallPackage(const char* path) override;
    std::uint32_t InstallPackage(const char* path, IQRNRedfishUpdateJobMessage** jobMessage) override;
    std::uint32_t WaitForZBMReset(bool inBand) override;
    std::uint32_t GetLockDownStatusOverIPMI(bool flag, std::uint8_t* lockdown) override;
    std::uint32_t PopulateRollback(const char* path, IQRNRedfishUpdateJobMessage** jobMessage) override;
    std::int32_t GetSystemGenerationOverIPMI(bool flag) override;
    void LogRollbackMemberURL() override;

    std::uint32_t setBMCType();
    std::uint32_t WaitForHavrikReady();
    std::uint32_t WaitForTSReady();
    std::uint32_t WaitForZBMReady();
    std::uint32_t getEtagFromInvHeader(HTTPResponse& response);
    std::uint32_t getInventoryHeader(HeaderMap& headerMap);

    // Havrik install path.
    std::uint32_t uploadFileToServer(const char* path, HTTPResponse* response);
    std::uint32_t installFirmware(const std::string& postData, HTTPResponse* response);
    // Job follow-up.
    std::uint32_t getJobStatus(const std::string& jobURI);
    std::int32_t EnableUsbNicReboot(std::string& host, std::string& interfaceName);
    // Multipart path.
    std::uint32_t InstallPackageZBM(const char* path);
    std::uint32_t SetHttpPushUriOptions(bool flag);
    std::uint32_t uploadFileToServerZBM(const char* path, HTTPResponse* response);
    std::uint32_t getTaskMonitorStatusZBM(const std::string& taskMonitorURI);
    std::uint32_t getJobStatusZBM(const std::string& taskURI);
    // Rollback.
    std::uint32_t PopulateRollbackZBM(const char* path, HTTPResponse* response);
    std::uint32_t getRollbackTaskStatusTierF(const std::string& taskURI);
    std::uint32_t getRollbackTaskStatusZBM(const std::string& taskURI);

    std::uint32_t connectedBMCType() const { return m_eConnectedBMCType; }
    std::int32_t generation() const { return m_genType; }

private:
    // Switches the link off and on and takes the new host, port and interface: 0, or 0xE004.
    std::uint32_t RefreshChannel();
    // The job record of a follow-up: the object's, or a default one for the run.
    JobWaitStatusInfo& WaitSettings(JobWaitStatusInfo& fallback) const;

    std::string m_inventoryURL;
    std::string m_installURL;
    std::string m_uploadURL;
    std::string m_rollbackURL;
    RedfishConnectionInfo m_connection;
    std::uint32_t m_eConnectedBMCType = kHavrik;
    RedfishConnectionInfo m_initialConnection;
    std::int32_t m_genType = 0;
    // The last upload failed at its inventory read, whose XARN records are already written.
    bool m_inventoryReadFailed = false;
};
