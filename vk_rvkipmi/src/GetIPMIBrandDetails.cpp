// Flat entries over one process-wide RVKIPMIInterfaceImpl: each query fills one request
// block, sends it and decodes the answer.
#include "vk_rvkipmi/GetIPMIBrandDetails.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "brand_details_seam.h"
#include "folder_files.h"
#include "ipmi_log.h"
#include "vk_common_utility/signals/sleep.h"
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

namespace {

// Pause in GetBrandInformationPath between opening a secure-update session and ending and closing
// it.
constexpr std::uint64_t kSecureUpdateSettleMs = 3000;

// Data bytes an answer must hold for each query: up to the byte it reads.
constexpr std::size_t kLockdownDataBytes = 8;    // data byte 7: lockdown
constexpr std::size_t kPmStatusDataBytes = 3;    // data byte 2: PM status
constexpr std::size_t kNameFirstDataByte = 2;    // product names start at data byte 2
constexpr std::size_t kSystemIdDataBytes = 3;    // data bytes 1 and 2: system id
constexpr std::size_t kGenerationDataBytes = 6;  // data byte 5: generation code
constexpr std::size_t kHandleDataBytes = 4;      // data bytes 2 and 3: session handle

// The library object between InitIPMILibrary and ReleaseIPMILibrary.
std::unique_ptr<RVKIPMIInterfaceImpl> g_library;
// When set, this takes precedence over g_library: InitIPMILibrary starts it instead of creating a
// library object, and every Command::send goes through it.
const rvkipmi::detail::BrandTransport* g_transport = nullptr;
// Last lockdown answer. It is kept across calls, so getlockdownstatus returns the previous value
// when a query is not delivered, is too short, or gets an unlisted completion code.
LockdownStatus g_lockdown{false, 0};
// Status, completion code, answer length and too-short flag of the latest send. InitIPMILibrary
// resets it to kNotSent, and getlastcommandoutcome returns a copy.
IPMICommandOutcome g_last_outcome{-1, 0, 0, false};

// A request that the library was not started for.
constexpr std::int32_t kNotSent = -1;

// One request on the stack. The block is zeroed first, so unused request bytes, the response area
// and the timing record all start as zero bytes.
struct Command {
    IPMIRequestBlock block;
    std::int32_t status = kNotSent;

    // The request list must fit the block's request buffer. ResponseLength is preset to `expected`
    // before the send and read back afterwards as the answer's length.
    Command(std::initializer_list<std::uint8_t> request, std::uint32_t expected) {
        std::memset(&block, 0, sizeof block);
        block.RequestLength = static_cast<std::uint32_t>(request.size());
        block.ResponseLength = expected;
        std::memcpy(block.Request, request.begin(), request.size());
    }

    // Sends the command; true when the answer is usable (status 0, completion code 0x00).
    bool send() {
        // The order is transport first, then library. With neither, nothing is sent and the status
        // stays kNotSent, so both delivered() and usable() are false.
        if (g_transport != nullptr) {
            status = g_transport->request(&block);
        } else if (g_library != nullptr) {
            status = g_library->IPMIRequest(&block);
        } else {
            status = kNotSent;
            RVKIPMI_LOG(kRVKLogError, "IPMI library not started; command 0x%02X 0x%02X not sent", block.Request[0],
                        block.Request[1]);
        }
        // Completion code and length are recorded only for status 0. The too-short flag is cleared
        // on every send and can only be set afterwards by holds_data.
        g_last_outcome = {status, status == 0 ? completion_code() : std::uint8_t{0},
                          status == 0 ? block.ResponseLength : 0, false};
        return usable();
    }
    // Whether the answer reaches data byte `count` - 1; an answer that ends before the bytes a
    // query reads is not read at all (and noted in the last outcome).
    bool holds_data(std::size_t count) {
        // For example, with kLockdownDataBytes (8) the answer must hold kIPMIResponseDataIndex + 8
        // bytes, so that data(7) lies inside it.
        const bool holds = block.ResponseLength >= kIPMIResponseDataIndex + count;
        if (!holds) {
            g_last_outcome.answer_too_short = true;
            RVKIPMI_LOG(kRVKLogError, "Answer to command 0x%02X 0x%02X too short: %u bytes, %u needed",
                        block.Request[0], block.Request[1], block.ResponseLength,
                        static_cast<unsigned>(kIPMIResponseDataIndex + count));
        }
        return holds;
    }
    // The answer's data bytes from data byte `from` on.
    std::size_t data_from(std::size_t from) const {
        const std::size_t start = kIPMIResponseDataIndex + from;
        // The end is clipped to the response buffer, so a claimed length past it reads nothing
        // beyond Response. When the answer ends at or before `start`, the result is 0.
        const std::size_t end = std::min<std::size_t>(block.ResponseLength, kIPMIResponseBytes);
        return end > start ? end - start : 0;
    }
    bool delivered() const { return status == 0; }
    bool usable() const { return status == 0 && completion_code() == 0x00; }
    std::uint8_t completion_code() const { return block.Response[kIPMICompletionCodeIndex]; }
    // Data byte k: the k-th byte after the completion code.
    std::uint8_t data(std::size_t k) const { return block.Response[kIPMIResponseDataIndex + k]; }
    const std::uint8_t* data_at(std::size_t k) const { return &block.Response[kIPMIResponseDataIndex + k]; }
};

// calloc of length + 1 leaves the text NUL-terminated even when length is 0. It returns null if
// allocation fails, and the caller frees the result with free.
char* copy_text(const std::uint8_t* bytes, std::size_t length) {
    auto* text = static_cast<char*>(std::calloc(length + 1, 1));
    if (text != nullptr && length != 0) std::memcpy(text, bytes, length);
    return text;
}

// Builds 30 A2 <subcommand> <handle low> <handle high>, then lengthens the request by `zeros`
// bytes that are already zero from the constructor's memset. A null handle sends 0. For example,
// EndSecureUpdate sends 5 + 4 = 9 bytes.
std::int32_t secure_update_command(std::uint8_t subcommand, const std::uint16_t* handle, std::size_t zeros,
                                   std::uint32_t expected) {
    const std::uint16_t value = handle == nullptr ? 0 : *handle;
    Command command(
        {0x30, 0xA2, subcommand, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)},
        expected);
    command.block.RequestLength += static_cast<std::uint32_t>(zeros);
    command.send();
    // Only the transport status is returned; the completion code is not looked at. An unsent
    // command becomes kIPMIStatusInvalidParameter.
    return command.status == kNotSent ? kIPMIStatusInvalidParameter : command.status;
}

}  // namespace

namespace rvkipmi::detail {
// Passing null makes later calls use the library object again.
void set_brand_transport(const BrandTransport* transport) { g_transport = transport; }
}  // namespace rvkipmi::detail

extern "C" {

// Returns 1 on success and 0 on failure. A library object made earlier is reused, and Initialize
// gets no timing record.
int InitIPMILibrary(void) {
    g_last_outcome = {kNotSent, 0, 0, false};
    std::int32_t status = 0;
    if (g_transport != nullptr) {
        status = g_transport->start();
    } else {
        if (g_library == nullptr) g_library = std::make_unique<RVKIPMIInterfaceImpl>();
        status = g_library->Initialize(static_cast<const IPMITimingSettings*>(nullptr));
    }
    if (status == 0) return 1;
    RVKIPMI_LOG(kRVKLogError, "RVK IPMI Intialization Failed\n");
    return 0;
}

// Nothing is released for a transport. The function returns 1 in every case.
int ReleaseIPMILibrary(void) {
    if (g_library != nullptr) {
        g_library->Release();
        g_library.reset();
    }
    return 1;
}

// Cold reset (06 02). Returns true only for completion code 0x00, and logs the code when the BMC
// answered but refused.
bool send_havrik_reset_cmd(void) {
    RVKIPMI_LOG(kRVKLogInfo, "Entering send_havrik_reset_cmd function");
    Command reset({0x06, 0x02}, 10);
    if (reset.send()) return true;
    if (reset.delivered()) {
        RVKIPMI_LOG(kRVKLogError, "BMC refused the cold reset with completion code 0x%02X", reset.completion_code());
    }
    return false;
}

LockdownStatus getlockdownstatus(void) {
    RVKIPMI_LOG(kRVKLogInfo, "Entering getlockdownstatus function");
    Command query({0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 32);
    query.send();
    if (query.delivered()) {
        // 0x00 with enough data sets the lock from data byte 7 (nonzero means locked). Codes 01,
        // 03, 05 and C1 mean not locked, with the code kept. Any other code leaves the previous
        // value.
        switch (query.completion_code()) {
            case 0x00:
                if (query.holds_data(kLockdownDataBytes)) g_lockdown = {query.data(7) != 0, 0};
                break;
            case 0x01:
            case 0x03:
            case 0x05:
            case 0xC1: g_lockdown = {false, query.completion_code()}; break;
            default: break;
        }
    }
    RVKIPMI_LOG(kRVKLogInfo, "Exiting getlockdownstatus function");
    return g_lockdown;
}

IPMICommandOutcome getlastcommandoutcome(void) { return g_last_outcome; }

// Returns data byte 2 on success. It returns 0 when the command was not delivered or for codes 01,
// 03 and C1, 1 for 05, and -1 for a short answer or any other code.
int GetPMStatus(void) {
    RVKIPMI_LOG(kRVKLogInfo, "Entered GetPMStatus Command ");
    Command query({0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}, 32);
    query.send();
    if (!query.delivered()) return 0;
    switch (query.completion_code()) {
        case 0x00: return query.holds_data(kPmStatusDataBytes) ? query.data(2) : -1;
        case 0x01:
        case 0x03:
        case 0xC1: return 0;
        case 0x05: return 1;
        default: return -1;
    }
}

// Copies every answer byte from data byte 2 to the end. An answer that ends right at data byte 2
// gives an empty string, and a failed send gives null.
char* GetProductName(void) {
    Command query({0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}, 22);
    if (!query.send() || !query.holds_data(kNameFirstDataByte)) return nullptr;
    char* text = copy_text(query.data_at(kNameFirstDataByte), query.data_from(kNameFirstDataByte));
    if (text != nullptr) RVKIPMI_LOG(kRVKLogDebug, "Product Name is %s", text);
    return text;
}

char* GetDefaultProductName(void) {
    Command query({0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}, 23);
    if (!query.send() || !query.holds_data(kNameFirstDataByte)) return nullptr;
    const std::uint8_t* start = query.data_at(kNameFirstDataByte);
    const std::size_t room = query.data_from(kNameFirstDataByte);
    // strnlen stops at the first zero byte within the answer. For example, name bytes 41 42 00 43
    // give the two-character text "AB".
    char* text = copy_text(start, strnlen(reinterpret_cast<const char*>(start), room));
    if (text != nullptr) RVKIPMI_LOG(kRVKLogDebug, "Default Product Name is %s", text);
    return text;
}

char* GetDefaultSystemID(void) {
    Command query({0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}, 5);
    if (!query.send() || !query.holds_data(kSystemIdDataBytes)) return nullptr;
    // Data byte 1 is the low byte and data byte 2 the high byte. For example, 0x34 and 0x12 give
    // 0x1234, written as "1234"; four hex digits always fit in digits[8].
    const unsigned value = query.data(1) + 256u * query.data(2);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", value);
    char* text = copy_text(reinterpret_cast<const std::uint8_t*>(digits), std::strlen(digits));
    if (text != nullptr) RVKIPMI_LOG(kRVKLogDebug, "System ID is %s", text);
    return text;
}

bool check_is_system_TierF_or_higher(void) {
    Command query({0x30, 0xBD}, 9);
    if (!query.send() || !query.holds_data(kGenerationDataBytes)) return false;
    const std::uint8_t generation = query.data(5);
    RVKIPMI_LOG(kRVKLogDebug, "System Gen code = %d\n", generation);
    // Masking with 0xEF clears bit 4, so 0x71 becomes 0x61 and counts as true, while 0x63 gives
    // false.
    const std::uint8_t family = generation & 0xEF;
    return family == 0x60 || family == 0x61 || family == 0x62;
}

int EndSecureUpdate(std::uint16_t* handle) {
    RVKIPMI_LOG(kRVKLogDebug, "In SEBrandDetails::EndSecureUpdate Function");
    return secure_update_command(0x23, handle, 4, 32);
}

int CloseQuillonSession(std::uint16_t* handle) {
    RVKIPMI_LOG(kRVKLogDebug, "In IPMIBrandDetails::CloseQuillonSession Function");
    return secure_update_command(0x01, handle, 2, 5);
}

// Returns 0 on every path. The handle comes from data bytes 2 (low) and 3 (high), and both end and
// close are sent whatever the first one returns.
int GetBrandInformationPath(void) {
    Command open({0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0, 0, 0, 0, 0, 0}, 32);
    open.send();
    if (!open.delivered()) return 0;
    if (open.completion_code() != 0x00) {
        RVKIPMI_LOG(kRVKLogDebug, "GetBrandInformationPath:Begin Secure Quillon Update Command Failed");
        return 0;
    }
    if (!open.holds_data(kHandleDataBytes)) return 0;
    std::uint16_t handle = static_cast<std::uint16_t>(open.data(2) + 256u * open.data(3));
    // If either byte is zero, no end or close is sent. For example, handle 0x0100 has low byte 0
    // and is dropped.
    if (open.data(2) == 0 || open.data(3) == 0) return 0;
    vk::sleep_ms(kSecureUpdateSettleMs);
    const int ended = EndSecureUpdate(&handle);
    const int closed = CloseQuillonSession(&handle);
    // The failure line is logged only when both commands return nonzero; if just one fails, the
    // success line is logged.
    if (ended != 0 && closed != 0) {
        RVKIPMI_LOG(kRVKLogDebug, "GetBrandInformationPath: EndQuillonUpdate IPMIRequest Failed");
    } else {
        RVKIPMI_LOG(kRVKLogDebug, "GetBrandInformationPath: SecureQuillonUpdate & EndQuillonUpdate Successful");
    }
    return 0;
}

// Returns null when there is no notice. An empty notice gives an empty string, not null.
char* TakeIgnoredFileNotice(void) {
    const std::optional<std::string> notice = rvkipmi::TakeIgnoredFileNoticeText();
    if (!notice) return nullptr;
    return copy_text(reinterpret_cast<const std::uint8_t*>(notice->data()), notice->size());
}

}  // extern "C"
