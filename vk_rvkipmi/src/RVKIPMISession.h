// Per-thread IPMI sessions: each calling thread gets one RVKIPMISession (one open device and
// one timing record) from the process-wide RVKIPMISessionHandler.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <memory>

#include "CRVKIPMICommandData.h"
#include "LRVKIPMIProcessor.h"
#include "rvk_utility/rvk_string.h"

class RVKIPMISession {
public:
    RVKIPMISession();
    RVKIPMISession(const RVKIPMISession&) = delete;
    RVKIPMISession& operator=(const RVKIPMISession&) = delete;
    virtual ~RVKIPMISession();

    // Opens the device and fixes the timing (defaults, then RVKIPMIConfig.xml, else the given
    // record); true once initialised.
    bool Initialize(const IPMITimingSettings* timing);
    std::int32_t ProcessCommand(CRVKIPMICommandData& data);
    std::int32_t Release();
    void SetConfigFile(const RVKString& name);

private:
    std::unique_ptr<IIPMICommandProcessor> m_processor;
    bool m_initialized = false;
    bool m_configLoaded = false;
    std::unique_ptr<IPMITimingSettings> m_timing;
};

class RVKIPMISessionHandler {
public:
    static RVKIPMISessionHandler* GetInstance();
    static void DestroyInstance();
    // The mutex that guards the handler instance, the session map, the default timing and the
    // shared configuration reader.
    static pthread_mutex_t* Mutex();

    RVKIPMISession* GetSession();
    static std::uint64_t GetSessionID();
    std::int32_t ReleaseSession();
    std::int32_t Cleanup();
    void SetDefaultTiming(const IPMITimingSettings& timing);
    IPMITimingSettings GetDefaultTiming();

    RVKIPMISessionHandler(const RVKIPMISessionHandler&) = delete;
    RVKIPMISessionHandler& operator=(const RVKIPMISessionHandler&) = delete;
    ~RVKIPMISessionHandler();

private:
    RVKIPMISessionHandler();

    std::map<std::uint64_t, std::unique_ptr<RVKIPMISession>> m_sessions;
    IPMITimingSettings m_defaultTiming;
};
