// The three waits until the BMC says that it is ready.
#include <memory>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_info.h"
#include "redfish_sleep.h"

namespace {

// The log lines of one wait; WaitLoop prints `notReady` with two ints, the seconds waited so far
// and the maximum.
struct WaitTexts {
    const char* start;
    const char* noSettings;
    const char* flagClear;
    const char* ready;  // nullptr: not logged
    const char* notReady;
};

constexpr WaitTexts kHavrikTexts{"waitTillHavrikReady start", "TS Ready object is NULL", "TS Ready check is false.",
                                 "waitTillHavrik is : %s",
                                 "waitTillHavrik is not ready. Waiting for %d havingwith max wait time %d"};
constexpr WaitTexts kTSTexts{"waitTillTSReady start", "TS Ready object is NULL", "TS Ready check is false.",
                             "waitTillTSReady TS is ready to : %s",
                             "waitTillTSReady TS is not ready. Waiting for %d havingwith max wait time %d"};
constexpr WaitTexts kZBMTexts{"waitTillZBMReady start", "BMC Ready object is NULL", "BMC Ready check is false.",
                              nullptr, "waitTillBMC is not ready. Waiting for %d havingwith max wait time %d"};

// One pass of a wait: whether the BMC is ready, the text compared, and the query's code.
struct Probe {
    bool ready = false;
    std::string text;
    // Starts as a failure, so a probe that never sets it reports failure; waitTillZBMReady's
    // time-out returns this field of the last pass.
    std::uint32_t code = redfish::kGeneralFailure;
};

// Asks `probe` until it reports ready or the maximum wait has passed; `timedOut` gives the
// result then. A non-positive interval makes one pass only, so a wait can never spin.
template <typename ProbeFn, typename TimedOutFn>
std::uint32_t WaitLoop(const JobWaitStatusInfo* settings, bool flag, const WaitTexts& texts, ProbeFn probe,
                       TimedOutFn timedOut) {
    RF_LOG("%s", texts.start);
    // A missing settings object or a clear wait flag skips the wait and counts as success, without
    // a single probe.
    if (settings == nullptr) {
        RF_LOG("%s", texts.noSettings);
        return redfish::kSuccess;
    }
    if (!flag) {
        RF_LOG("%s", texts.flagClear);
        return redfish::kSuccess;
    }
    const std::int32_t interval = settings->readyIntervalSeconds;
    std::int64_t waited = 0;
    for (;;) {
        const Probe pass = probe();
        if (pass.ready) {
            if (texts.ready != nullptr) RF_LOG(texts.ready, pass.text.c_str());
            return redfish::kSuccess;
        }
        // Only a positive interval sleeps, but `waited` still grows by it; the time-out check
        // below then ends a non-positive wait after this first pass.
        if (interval > 0) RedfishSleepSeconds(static_cast<std::uint32_t>(interval));
        waited += interval;
        RF_LOG(texts.notReady, static_cast<int>(waited), static_cast<int>(settings->readyMaxSeconds));
        // The time-out needs `waited` strictly above the maximum: with interval 10 and maximum 30,
        // passes end at 10, 20, 30 and 40 seconds, so four probes run and the fourth failure times
        // out.
        if (settings->readyMaxSeconds < waited || interval <= 0) return timedOut(pass);
    }
}

Probe TSProbe(std::uint32_t code, IQRNRedfishTSAttributeInfo* raw, bool useTSStatus) {
    // The query hands over ownership of `raw`; it is deleted when this returns, on every path,
    // also when a failed query still filled it.
    std::unique_ptr<IQRNRedfishTSAttributeInfo> result(raw);
    Probe probe;
    probe.code = code;
    if (code == redfish::kSuccess && result) {
        probe.text = useTSStatus ? result->GetTSStatus() : result->GetStatus();
        // Ready only on a successful query with an object whose chosen status is exactly "Ready";
        // any other text, a null object or a failed code stays not ready.
        probe.ready = probe.text == "Ready";
    }
    return probe;
}

}  // namespace

// Polls the remote-services status, its plain Status field, while havrikWait is set; a time-out
// gives kGeneralFailure whatever the last query returned.
std::uint32_t QRNImplRedfishSystemInfo::waitTillHavrikReady() {
    const JobWaitStatusInfo* settings = connection_.jobWaitStatusInfo;
    return WaitLoop(
        settings, settings != nullptr && settings->havrikWait != 0, kHavrikTexts,
        [&] {
            IQRNRedfishTSAttributeInfo* result = nullptr;
            const std::uint32_t code = QueryRemoteServicesStatus(&result);
            return TSProbe(code, result, false);
        },
        [](const Probe&) { return redfish::kGeneralFailure; });
}

// Reads the TS status from QueryTSStatus and is gated by the same havrikWait setting as
// waitTillHavrikReady.
std::uint32_t QRNImplRedfishSystemInfo::waitTillTSReady() {
    const JobWaitStatusInfo* settings = connection_.jobWaitStatusInfo;
    return WaitLoop(
        settings, settings != nullptr && settings->havrikWait != 0, kTSTexts,
        [&] {
            IQRNRedfishTSAttributeInfo* result = nullptr;
            const std::uint32_t code = QueryTSStatus(&result);
            return TSProbe(code, result, true);
        },
        [](const Probe&) { return redfish::kGeneralFailure; });
}

// Gated by zbmWait; a pass is ready when IsBMCReady returns kSuccess, and a time-out returns that
// call's last code instead of a fixed failure.
std::uint32_t QRNImplRedfishSystemInfo::waitTillZBMReady() {
    const JobWaitStatusInfo* settings = connection_.jobWaitStatusInfo;
    return WaitLoop(
        settings, settings != nullptr && settings->zbmWait != 0, kZBMTexts,
        [&] {
            Probe probe;
            probe.code = IsBMCReady();
            probe.ready = probe.code == redfish::kSuccess;
            return probe;
        },
        [](const Probe& last) { return last.code; });
}
