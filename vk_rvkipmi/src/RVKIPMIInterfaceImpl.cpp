/*
 * Flat entry points of the library, each forwarding to the calling thread's session in
 * RVKIPMISessionHandler. Initialize turns on logging when the switch file is there, refuses at
 * once when an earlier start of this run failed, checks the IPMI driver under a lock, then hands
 * caller timing to the handler defaults and initialises the thread's session, which opens the
 * device. IPMIRequest checks the block and passes it, wrapped in CRVKIPMICommandData, to that
 * session. The destructor tears down the handler and every session before stopping the logger.
 */
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

#include <atomic>
#include <mutex>

#include "CRVKIPMICommandData.h"
#include "LRVKIPMIDriverManager.h"
#include "RVKIPMISession.h"
#include "folder_files.h"
#include "ipmi_log.h"
#include "rvk_utility/rvk_file.h"
#include "rvk_utility/rvk_logger.h"

namespace {

constexpr char kDebugSwitchFile[] = "qbxdebuglog";
constexpr char kModuleName[] = "RVKIPMILibrary";
constexpr char kUserLogFile[] = "rvkipmi.log";
constexpr char kDebugLogFile[] = "rvkipmi_internal.log";
// One level serves both the debug and the user log.
constexpr std::int32_t kLogLevel = 5;
// A request of 0 or 1 bytes is refused.
constexpr std::uint32_t kMinRequestLength = 2;

// Status of the first failed start of the run (0 while none failed). A machine without IPMI
// pays the module check and the device-open passes once per run.
std::atomic<std::int32_t> g_failed_start{0};
// The driver check runs for one caller at a time.
std::mutex g_driver_check;

RVKString utf8(const char* text) { return RVKString(text, RVKString::kModeUtf8); }

// While "qbxdebuglog" is a regular file in the working folder the library logs to its two files.
void apply_debug_log_switch() {
    // Missing and Ignored both leave logging off; an ignored switch has already queued its notice
    // in InspectFolderFile.
    if (rvkipmi::InspectFolderFile(kDebugSwitchFile) != rvkipmi::FolderFile::Trusted) return;
    RVKLogConfig config;
    config.SetModuleName(utf8(kModuleName));
    config.SetDebugLevel(kLogLevel);
    config.SetUserLevel(kLogLevel);
    config.SetUserLogFile(RVKFile(utf8(kUserLogFile)));
    config.SetDebugLogFile(RVKFile(utf8(kDebugLogFile)));
    // Notices queued while the logger was still inactive, such as an ignored timing file, are
    // written only now; WriteIgnoredFileNotices returns at once until the logger is active.
    if (RVKLogger::Initialize(config)) rvkipmi::WriteIgnoredFileNotices();
}

}  // namespace

RVKIPMIInterfaceImpl::~RVKIPMIInterfaceImpl() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::~RVKIPMIInterfaceImpl() Entering");
    // Deleting the handler clears its session map, so each session releases its processor and
    // device here.
    RVKIPMISessionHandler::DestroyInstance();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::~RVKIPMIInterfaceImpl() Leaving");
    // The logger stops last, so lines logged during session teardown and the "Leaving" line are
    // still written.
    RVKLogger::Terminate();
}

std::int32_t RVKIPMIInterfaceImpl::Initialize(const IPMITimingSettings* timing) {
    apply_debug_log_switch();
    RVKIPMI_LOG(kRVKLogInfo, "Started Logging for RVKIPMI Library");
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::Initialize() Entering");
    // A failed start is sticky for the process: once the driver check or session start returned a
    // status, every later Initialize returns that same status without checking again.
    const std::int32_t failed = g_failed_start.load();
    if (failed != 0) {
        RVKIPMI_LOG(kRVKLogError, "IPMI start failed earlier in this run with status %d; not trying again", failed);
        return failed;
    }
    std::int32_t status = 0;
    {
        // The lock covers only the driver check; the session calls below take the handler's own
        // mutex.
        std::lock_guard<std::mutex> hold(g_driver_check);
        status = DriverManager::Process().IsIPMIDriverAvailable();
    }
    if (status != 0) {
        g_failed_start.store(status);
        RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::Initialize() Leaving");
        return status;
    }
    // Defaults go to the handler before the session starts, because the session copies them while
    // initialising; a session that already started keeps its timing.
    if (timing != nullptr) RVKIPMISessionHandler::GetInstance()->SetDefaultTiming(*timing);
    // A session that already started returns true at once without reopening; a failed start is
    // stored so later calls skip straight to the early return.
    if (!RVKIPMISessionHandler::GetInstance()->GetSession()->Initialize(nullptr)) {
        status = kIPMIStatusInvalidParameter;
        g_failed_start.store(status);
    }
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::Initialize() Leaving");
    return status;
}

std::int32_t RVKIPMIInterfaceImpl::Initialize(const RVKString& config_file) {
    // The name goes to the shared XML reader; a document loaded earlier stays in use.
    RVKIPMISessionHandler::GetInstance()->GetSession()->SetConfigFile(config_file);
    // The cast makes the call pick the timing overload.
    return Initialize(static_cast<const IPMITimingSettings*>(nullptr));
}

std::int32_t RVKIPMIInterfaceImpl::IPMIRequest(IPMIRequestBlock* block) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::IPMIRequest() Entering");
    if (block == nullptr) {
        RVKIPMI_LOG(kRVKLogInfo, "Invalid parameter passed");
        return kIPMIStatusInvalidParameter;
    }
    // Network function and command must be there, and the data must lie inside the block.
    if (block->RequestLength < kMinRequestLength || block->RequestLength > kIPMIRequestBytes) {
        RVKIPMI_LOG(kRVKLogError, "Invalid request length %u", block->RequestLength);
        return kIPMIStatusInvalidParameter;
    }
    CRVKIPMICommandData data(block);
    // This path has no failed-start check: a thread that never called Initialize gets a new
    // session here, which initialises itself on its first command.
    const std::int32_t status = RVKIPMISessionHandler::GetInstance()->GetSession()->ProcessCommand(data);
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::IPMIRequest() Leaving");
    return status;
}

std::int32_t RVKIPMIInterfaceImpl::Release() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIInterfaceImpl::Release() Entering");
    // Only the calling thread's session goes; other threads' sessions, the handler and the
    // failed-start status stay.
    return RVKIPMISessionHandler::GetInstance()->ReleaseSession();
}
