// IPMI commands of the PM data collector (network function 0x30).
#include "pm_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "PMDataCollector/usb_device.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

namespace pmdc {
namespace {

// Every request asks for 32 response bytes. A GET_PM_STATUS answer counts as complete only when
// exactly this many arrive.
constexpr std::uint32_t kExpectedResponse = 32;
constexpr int kMaxStatusPolls = 9;
// Each status poll sleeps first, so nine polls wait at least 9 * 2 = 18 seconds in addition to the
// exchanges themselves.
constexpr std::uint64_t kStatusPollPauseMs = 2000;
constexpr std::uint8_t kBusy = 0x02;  // the BMC is still opening or closing the session
constexpr std::uint8_t kPollAfterPmData = 0x21;
constexpr std::uint8_t kPollAfterEndSecureUpdate = 0x23;
// Answer bytes the collector reads (network function and command are bytes 0 and 1).
constexpr std::uint32_t kSessionStateByte = 4;  // 2: the BMC is still opening or closing the session
constexpr std::uint32_t kPmDataHandleByte = 5;  // GET_PM_DATA: handle in bytes 5 and 6
constexpr std::uint32_t kPollHandleByte = 3;    // GET_QUILLON_STATUS: handle in bytes 3 and 4
constexpr std::uint32_t kLockdownByte = 10;

// Shared state of the collector. g_interface is created by InitPMIPMILibrary and dropped by
// ReleasePMIPMILibrary; while it is null, send reports kIPMIStatusInvalidParameter. g_block is
// reused by most commands, and GetPMStatusCode reads the status answer back from it.
std::unique_ptr<RVKIPMIInterfaceImpl> g_interface;
IPMITimingSettings g_timing{60, 5, 5, 50, 0, false};
IPMIRequestBlock g_block{};
std::unique_ptr<PMCommandData> g_current;

struct Exchange {
    std::int32_t status = 0;  // library result
    std::uint8_t cc = 0;
    std::uint32_t received = 0;
};

void clear_block(IPMIRequestBlock& block) { std::memset(&block, 0, sizeof block); }

// The reply stays in `block`. The received count is clamped to kIPMIResponseBytes so that later
// reads of block.Response stay inside the array. The completion code is taken even when the
// request failed, in which case it is whatever the block held.
Exchange send(IPMIRequestBlock& block, std::initializer_list<std::uint8_t> bytes) {
    std::size_t i = 0;
    for (const std::uint8_t b : bytes) block.Request[i++] = b;
    block.RequestLength = static_cast<std::uint32_t>(bytes.size());
    block.ResponseLength = kExpectedResponse;
    Exchange result;
    result.status = g_interface ? g_interface->IPMIRequest(&block) : kIPMIStatusInvalidParameter;
    result.cc = block.Response[kIPMICompletionCodeIndex];
    result.received = block.ResponseLength <= kIPMIResponseBytes ? block.ResponseLength : kIPMIResponseBytes;
    return result;
}

void dump_bytes(const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) std::fprintf(stderr, " 0x%x", bytes[i]);
}

void dump_answer(const char* header, long value, const IPMIRequestBlock& block, const Exchange& answer,
                 bool short_line) {
    std::fprintf(stderr, header, static_cast<int>(value));
    dump_bytes(block.Response, answer.received);
    std::fputs(short_line ? "\n---------------------------------\n" : "\n----------------------------------\n", stderr);
}

void dump_poll_request(const IPMIRequestBlock& block) {
    std::fputs("\n------ GET_QUILLON_STATUS request------\n", stderr);
    dump_bytes(block.Request, block.RequestLength);
    std::fputs("\n----------------------------------\n", stderr);
}

// Whether a delivered answer reaches byte `index`: bytes past its end are never read.
bool holds(const Exchange& answer, std::uint32_t index) { return answer.status == 0 && answer.received > index; }

// Busy means library status 2, or answer byte 4 equal to 2 in a delivered answer. This test
// applies only to the first answer of GET_PM_DATA and END_SECURE_UPDATE. The polls use still_busy,
// which reads the completion code instead.
bool busy(const Exchange& answer, const IPMIRequestBlock& block) {
    return answer.status == kBusy || (holds(answer, kSessionStateByte) && block.Response[kSessionStateByte] == kBusy);
}

bool still_busy(const Exchange& answer) { return answer.status == kBusy || answer.cc == kBusy; }

// The session handle from answer bytes `index` and `index` + 1, when the answer holds them;
// otherwise the handle stays as it was.
void update_handle(PMCommandData* data, const IPMIRequestBlock& block, const Exchange& answer, std::uint32_t index) {
    if (!holds(answer, index + 1)) return;
    data->handle[0] = block.Response[index];
    data->handle[1] = block.Response[index + 1];
}

// The status of a failed exchange as the callers read it: the BMC's completion code, or -1
// when the library failed without one.
long failure_status(const Exchange& answer) {
    if (answer.cc != 0 && answer.cc != kBusy) return answer.cc;
    return -1;
}

long fail(unsigned command, long status) {
    std::fprintf(stderr, "In ProcessCommand: IPMI command: %d failed: status: %ld\n", static_cast<int>(command),
                 status);
    return status;
}

// Copies the answer from byte `from` onward, at most 256 bytes. If `from` is at or past the
// received count, the length is 0. Example: 32 bytes received with `from` = 5 keeps 27 bytes.
void keep(PMCommandData* data, const IPMIRequestBlock& block, std::uint32_t received, std::uint32_t from) {
    const std::uint32_t count = received > from ? received - from : 0;
    data->length = count < sizeof data->data ? count : sizeof data->data;
    std::memcpy(data->data, block.Response + from, data->length);
}

// Polls GET_QUILLON_STATUS while the BMC reports it is busy; the last exchange.
Exchange poll_status(PMCommandData* data, std::uint8_t kind, bool take_handle) {
    // Each poll sleeps 2 s, then asks about the current handle. With take_handle set, a handle
    // found in answer bytes 3-4 replaces the old one, so the next poll uses the newest handle. If
    // a signal stops the kind-0x21 loop before the first poll, the result is a default Exchange
    // with status 0 and completion code 0.
    Exchange last;
    for (int poll = 0; poll < kMaxStatusPolls; ++poll) {
        // Once a signal ends the run the opening of a session is not waited for; its end still is.
        if (kind == kPollAfterPmData && vk::forward_work_stops()) break;
        vk::sleep_ms(kStatusPollPauseMs);
        clear_block(g_block);
        last = send(g_block, {0x30, 0xA2, 0x0A, data->handle[0], data->handle[1], kind, 0x00, 0x00});
        dump_poll_request(g_block);
        if (take_handle) {
            dump_answer("\n------ GET_QUILLON_STATUS for GET_QUILLON_STATUS response retCode : %d------\n", last.status,
                        g_block, last, false);
            update_handle(data, g_block, last, kPollHandleByte);
        } else {
            dump_answer("\n------ GET_QUILLON_STATUS for END_SECURE_UPDATE response retCode : %d------\n", last.status,
                        g_block, last, true);
        }
        if (!still_busy(last)) break;
    }
    return last;
}

long name_command(unsigned command, PMCommandData* data) {
    clear_block(g_block);
    // The sub-command byte is 0x12 for PM status and 0x14 for the brand name. Any other command
    // that reaches here, which is only the default brand name, gets 0x13.
    const std::uint8_t code = command == kGetPmStatus ? 0x12 : command == kGetBrandName ? 0x14 : 0x13;
    const Exchange answer = send(g_block, {0x30, 0xA9, code, 0x00, 0x00, 0x00});
    if (command == kGetPmStatus) {
        dump_answer("\n------GET_PM_STATUS status = [0x%x] and Response ------\n", answer.status != 0 ? 1 : answer.cc,
                    g_block, answer, false);
    }
    // A completion code of 2 counts as success and is returned as the result. Any other nonzero
    // code, or a library failure, goes out through failure_status.
    if (answer.status != 0 || (answer.cc != 0 && answer.cc != kBusy)) return fail(command, failure_status(answer));
    // The value 1 returned for a short answer is mapped to PM status 0 by GetPMStatusCode.
    if (command == kGetPmStatus && answer.received != kExpectedResponse) return fail(command, 1);
    keep(data, g_block, answer.received, command == kGetPmStatus ? 4 : 5);
    return answer.cc;
}

long end_secure_update(PMCommandData* data);

// On ESXi, the last request byte is 1. If the first answer is busy, the handle is taken from bytes
// 5-6 and the status is polled. The result is then the last poll's completion code, and the caller
// treats 0 as an open session. A non-busy answer is kept whole, and its handle is stored for
// end_secure_update.
long get_pm_data(PMCommandData* data) {
    clear_block(g_block);
    const auto code = static_cast<std::uint8_t>(data->folderCode);
    USBDevice probe;
    probe.Start();
    const std::uint8_t esxi = probe.OsType() == kOsEsxi ? 1 : 0;
    const Exchange answer = send(g_block, {0x30, 0xA2, 0x21, 0xFA, 0x00, code, 0xFF, 0xFF, 0x00, 0x00, 0x00, esxi});
    dump_answer("\n------ GET_PM_DATA response retCode : %d------\n", answer.status, g_block, answer, false);
    if (busy(answer, g_block)) {
        update_handle(data, g_block, answer, kPmDataHandleByte);
        const Exchange last = poll_status(data, kPollAfterPmData, true);
        if (last.status != 0 && last.status != kBusy) return fail(kGetPmData, failure_status(last));
        // The BMC opened a session that never became ready: it is ended all the same.
        if (still_busy(last)) end_secure_update(data);
        fail(kGetPmData, last.cc);
        return last.cc;
    }
    if (answer.status != 0) return fail(kGetPmData, failure_status(answer));
    keep(data, g_block, answer.received, 0);
    update_handle(data, g_block, answer, kPmDataHandleByte);
    if (answer.cc != 0 && answer.cc != kBusy) fail(kGetPmData, answer.cc);
    return answer.cc;
}

// The copied handle is used for both END_SECURE_UPDATE and the session end. The session end is
// sent whether or not the first command or its polls succeeded. Both results are only logged, and
// this always returns 0.
long end_secure_update(PMCommandData* data) {
    // The BMC closes the session at its own pace, also when a signal ends the run: the status
    // polls and the busy retries of these commands wait their full time.
    const vk::PaceKept pace;
    clear_block(g_block);
    // Only the first exchange carries the timing record. The clears before each poll and before
    // the session end reset the pointer to null.
    g_block.TimingSettings = &g_timing;
    const std::uint8_t h0 = data->handle[0];
    const std::uint8_t h1 = data->handle[1];
    Exchange answer = send(g_block, {0x30, 0xA2, 0x23, h0, h1, 0x00, 0x00, 0x00, 0x00});
    dump_answer("\n------ END_SECURE_UPDATE response retCode : %d------\n", answer.status, g_block, answer, false);
    long last_cc = answer.cc;
    if (busy(answer, g_block)) last_cc = poll_status(data, kPollAfterEndSecureUpdate, false).cc;
    std::fprintf(stderr, "DEBUG:QTBMIOEMQuillonEndSecureUpdate quillonhandle:0x%x 0x%x Status:%ld\n", h0, h1, last_cc);
    clear_block(g_block);
    const Exchange end = send(g_block, {0x30, 0xA2, 0x01, h0, h1, 0x00, 0x00});
    dump_answer("\n------ END_QUILLON SESSION response retCode : %d------\n", end.status, g_block, end, false);
    std::fprintf(stderr, "DEBUG:EndSession Status:%ld\n", static_cast<long>(end.cc));
    return 0;
}

// Uses its own block, so the status answer left in g_block survives. The result is 1 only when the
// completion code is 0 and answer byte 10 is present and nonzero.
long lockdown_state() {
    IPMIRequestBlock block{};
    const Exchange answer = send(block, {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00});
    return answer.cc == 0 && holds(answer, kLockdownByte) && block.Response[kLockdownByte] != 0 ? 1 : 0;
}

}  // namespace

PMCommandData* CurrentCommandData() { return g_current.get(); }

// Replaces and frees the previous record, so a pointer obtained earlier from CurrentCommandData
// must not be used afterwards.
void SetCurrentCommandData(int folderCode) {
    g_current = std::make_unique<PMCommandData>();
    std::memset(g_current.get(), 0, sizeof(PMCommandData));
    g_current->folderCode = folderCode;
}

// The timing record is reset on every call. The interface is made once, kept after a failed
// initialization, and dropped only by ReleasePMIPMILibrary.
bool InitPMIPMILibrary() {
    g_timing = IPMITimingSettings{60, 5, 5, 50, 0, false};
    if (!g_interface) g_interface = std::make_unique<RVKIPMIInterfaceImpl>();
    if (g_interface->Initialize(&g_timing) != 0) {
        std::fputs("RVK IPMI Intialization Failed\n", stderr);
        return false;
    }
    return true;
}

int ReleasePMIPMILibrary() {
    if (g_interface) {
        g_interface->Release();
        g_interface.reset();
    }
    return 1;
}

// Without a current record, ProcessCommand returns -1 and the error is set. Results 1, 3, 0xC1 and
// 0xC3 all mean status 0; for example, a short answer gives 1, which becomes 0. A result of 5
// gives -1 without an error text.
int GetPMStatusCode(std::string& error) {
    PMCommandData* data = CurrentCommandData();
    const long result = ProcessCommand(kGetPmStatus, data);
    int status = -1;
    if (result == 0) {
        // The status byte is signed: negative values are failures.
        status = static_cast<std::int8_t>(g_block.Response[5]);  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
    } else if (result == 1 || result == 3 || result == 0xC1 || result == 0xC3) {
        status = 0;
    } else if (result != 5) {
        error = "IPMI Command failed";
    }
    std::fprintf(stderr, "pmStatus = [%d]\n", status);
    return status;
}

namespace {

// A command that succeeds but yields an empty name still counts as a failure. The name stops at
// the first zero byte or at the kept length, whichever comes first.
bool brand_query(unsigned command, std::string& name, std::string& error) {
    PMCommandData* data = CurrentCommandData();
    name.clear();
    if (ProcessCommand(command, data) == 0) {
        const auto* bytes = reinterpret_cast<const char*>(data->data);
        name.assign(bytes, strnlen(bytes, data->length));
        if (!name.empty()) return true;
    }
    error = "IPMI Command failed";
    return false;
}

}  // namespace

bool GetPMBrandName(std::string& name, std::string& error) { return brand_query(kGetBrandName, name, error); }
bool GetPMDefaultBrandName(std::string& name, std::string& error) {
    return brand_query(kGetDefaultBrandName, name, error);
}
bool GetPMLockdownState() { return lockdown_state() == 1; }

}  // namespace pmdc

// A null record returns -1 before any IPMI traffic. The long results are narrowed to int. Command
// 5 falls to the default case and is logged as a failure.
extern "C" int ProcessCommand(unsigned command, PMCommandData* data) {
    if (data == nullptr) return -1;
    switch (command) {
        case pmdc::kGetPmStatus:
        case pmdc::kGetBrandName:
        case pmdc::kGetDefaultBrandName: return static_cast<int>(pmdc::name_command(command, data));
        case pmdc::kGetPmData: return static_cast<int>(pmdc::get_pm_data(data));
        case pmdc::kEndSecureUpdate: return static_cast<int>(pmdc::end_secure_update(data));
        case pmdc::kGetLockdownState: return static_cast<int>(pmdc::lockdown_state());
        default:
            std::fprintf(stderr, "In ProcessCommand: IPMI command: %d failed: status: %ld\n", static_cast<int>(command),
                         -1L);
            return -1;
    }
}
