/*
 * Per-thread IPMI sessions and the process-wide handler that owns them. The handler is a lazily
 * created singleton whose map gives each pthread id one session; a single lazily initialised
 * pthread mutex guards the singleton pointer, the map, the default timing and the shared XML
 * configuration reader. A session's Initialize creates the processor, which opens the device, then
 * builds its timing from the handler defaults, overlaid by values from the XML file, or replaced
 * by the caller's record when no file loaded. ProcessCommand initialises on demand and passes the
 * command with the chosen timing to the processor.
 */
#include "RVKIPMISession.h"

#include "RVKIPMIXMLConfiguration.h"
#include "ipmi_log.h"
#include "rvk_utility/rvk_os_version.h"

namespace {

// Created by the first GetInstance and deleted by DestroyInstance, both under the mutex.
RVKIPMISessionHandler* g_handler = nullptr;

// Scoped hold of the handler mutex; the callers below take it only around code that makes no other
// call that locks it itself.
class MutexHold {
public:
    MutexHold() { RVKMutexLock(RVKIPMISessionHandler::Mutex()); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    ~MutexHold() { RVKMutexUnlock(RVKIPMISessionHandler::Mutex()); }
};

}  // namespace

// ---- session ----

RVKIPMISession::RVKIPMISession() : m_timing(std::make_unique<IPMITimingSettings>()) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::RVKIPMISession() Entering");
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::RVKIPMISession() Leaving");
}

RVKIPMISession::~RVKIPMISession() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::~RVKIPMISession() Entering");
    // Frees the processor, and so its device, when the session leaves the map.
    Release();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::~RVKIPMISession() Leaving");
}

bool RVKIPMISession::Initialize(const IPMITimingSettings* timing) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::Initialize() Entering");
    // A session that already started keeps its first timing; a later record is ignored.
    if (m_initialized) return true;
    // Null means no device opened; per the creator, every later Create in the process is null at
    // once.
    m_processor.reset(IPMICommandProcessorCreator::Create());
    if (m_processor == nullptr) {
        RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::Initialize() Leaving");
        return false;
    }
    // Release resets the timing record, so it is recreated here to let a released session start
    // again.
    if (m_timing == nullptr) m_timing = std::make_unique<IPMITimingSettings>();
    // Read before the hold below, because GetInstance and GetDefaultTiming each lock the same
    // mutex.
    const IPMITimingSettings defaults = RVKIPMISessionHandler::GetInstance()->GetDefaultTiming();
    {
        MutexHold hold;
        m_timing->PollingInterval = defaults.PollingInterval;
        m_timing->PollingCount = defaults.PollingCount;
        m_timing->RetryCount = defaults.RetryCount;
        m_timing->RetryInterval = defaults.RetryInterval;

        RVKIPMIXMLConfig& config = RVKIPMIXMLConfig::Instance();
        // True at once when any thread loaded the file earlier in the process.
        m_configLoaded = config.Initialize();
        if (m_configLoaded) {
            struct Key {
                const char* name;
                std::int32_t IPMITimingSettings::*field;
            };
            // Each key found in the file replaces one field through its member pointer; a missing
            // key keeps the default. Example: a file holding only RetryCount 3 gives RetryCount 3
            // and the three other defaults.
            constexpr Key keys[] = {{"RetryCount", &IPMITimingSettings::RetryCount},
                                    {"PollingInterval", &IPMITimingSettings::PollingInterval},
                                    {"PollingCount", &IPMITimingSettings::PollingCount},
                                    {"RetryInterval", &IPMITimingSettings::RetryInterval}};
            for (const Key& key : keys) {
                std::int32_t value = 0;
                if (config.GetConfigInt(RVKString(key.name, RVKString::kModeUtf8), value))
                    m_timing.get()->*key.field = value;
            }
        }
    }
    // With a loaded file the caller's record is not used at all; without one it replaces all four
    // fields.
    if (!m_configLoaded) {
        RVKIPMI_LOG(kRVKLogInfo, "Config couldn't be initialized from configuration file");
        if (timing != nullptr) *m_timing = *timing;
    }
    m_initialized = true;
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::Initialize() Leaving");
    return true;
}

std::int32_t RVKIPMISession::ProcessCommand(CRVKIPMICommandData& data) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::ProcessCommand() Entering");
    // A command on a session that never started starts it here; when no device can be opened the
    // status is kIPMIStatusInvalidParameter.
    if (!m_initialized && !Initialize(nullptr)) {
        RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::ProcessCommand() Leaving");
        return kIPMIStatusInvalidParameter;
    }
    // A timing file overrides any record of the caller; without one a caller's record is used.
    if (m_configLoaded || data.GetTimingSettings() == nullptr) data.SetTimingSettings(m_timing.get());
    // The processor is set here, since a session only counts as initialised after Create returned
    // one.
    const std::int32_t status = m_processor->ExecuteCommand(data);
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::ProcessCommand() Leaving");
    return status;
}

std::int32_t RVKIPMISession::Release() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::Release() Entering");
    // The session stays in the handler's map; the next ProcessCommand starts it again and reopens
    // the device.
    m_processor.reset();
    m_timing.reset();
    m_initialized = false;
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::Release() Leaving");
    return 1;
}

void RVKIPMISession::SetConfigFile(const RVKString& name) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::SetConfigFile() Entering");
    // The hold guards the shared reader that sessions also use under this mutex.
    MutexHold hold;
    RVKIPMIXMLConfig::Instance().SetConfigFile(name);
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISession::SetConfigFile() Leaving");
}

// ---- session handler ----

pthread_mutex_t* RVKIPMISessionHandler::Mutex() {
    // The static is initialised exactly once, on the first call, as the language guarantees for
    // function-local statics, so the mutex exists before anything locks it.
    static pthread_mutex_t* const mutex = [] {
        static pthread_mutex_t instance;
        RVKMutexInit(&instance);
        return &instance;
    }();
    return mutex;
}

// Defaults start from kIPMIDefaultTiming until SetDefaultTiming replaces them.
RVKIPMISessionHandler::RVKIPMISessionHandler() : m_defaultTiming(kIPMIDefaultTiming) {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::RVKIPMISessionHandler() Entering");
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::RVKIPMISessionHandler() Leaving");
}

RVKIPMISessionHandler::~RVKIPMISessionHandler() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::~RVKIPMISessionHandler() Entering");
    Cleanup();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::~RVKIPMISessionHandler() Leaving");
}

RVKIPMISessionHandler* RVKIPMISessionHandler::GetInstance() {
    MutexHold hold;
    // After DestroyInstance the next call makes a new handler, with an empty map and the built-in
    // defaults again.
    if (g_handler == nullptr) g_handler = new RVKIPMISessionHandler();
    return g_handler;
}

void RVKIPMISessionHandler::DestroyInstance() {
    MutexHold hold;
    // The handler destructor runs Cleanup while this hold is taken, which the comment on Cleanup
    // relies on.
    delete g_handler;
    g_handler = nullptr;
}

std::uint64_t RVKIPMISessionHandler::GetSessionID() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::GetSessionID() Entering");
    // The key is the calling thread's pthread id; an entry stays until ReleaseSession or Cleanup,
    // and a later thread given the same id finds it.
    const auto id = static_cast<std::uint64_t>(pthread_self());
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::GetSessionID() Leaving");
    return id;
}

RVKIPMISession* RVKIPMISessionHandler::GetSession() {
    const std::uint64_t id = GetSessionID();
    MutexHold hold;
    auto found = m_sessions.find(id);
    if (found != m_sessions.end()) return found->second.get();
    RVKIPMI_LOG(kRVKLogInfo, "Creating session object for session ID = %lu", static_cast<unsigned long>(id));
    // The map holds the session behind a unique_ptr, so the returned pointer stays valid after the
    // hold ends until the entry is erased.
    auto inserted = m_sessions.emplace(id, std::make_unique<RVKIPMISession>());
    return inserted.first->second.get();
}

std::int32_t RVKIPMISessionHandler::ReleaseSession() {
    const std::uint64_t id = GetSessionID();
    std::unique_ptr<RVKIPMISession> session;
    {
        MutexHold hold;
        auto found = m_sessions.find(id);
        // A thread without a session gets 1 too.
        if (found == m_sessions.end()) return 1;
        session = std::move(found->second);
        m_sessions.erase(found);
    }
    // The session is taken out under the hold and released after it, so closing its device runs
    // without the mutex.
    session->Release();
    return 1;
}

// Runs with the mutex held by the destroyer, or by a caller that owns the handler alone.
std::int32_t RVKIPMISessionHandler::Cleanup() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::Cleanup() Entering");
    m_sessions.clear();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMISessionHandler::Cleanup() Leaving");
    return 1;
}

void RVKIPMISessionHandler::SetDefaultTiming(const IPMITimingSettings& timing) {
    MutexHold hold;
    // Copied under the hold, like the read below, so a reader never sees a half-written record.
    m_defaultTiming = timing;
}

IPMITimingSettings RVKIPMISessionHandler::GetDefaultTiming() {
    MutexHold hold;
    return m_defaultTiming;
}
