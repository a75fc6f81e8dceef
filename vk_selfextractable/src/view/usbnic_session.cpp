/*
 * Holds the one USB network link session of a run. begin_usbnic_session checks config.xml of the
 * working folder for the USB_NIC word, reads the link status, enables the link when it is not
 * already on, and stores a guard that records whether this run may have switched it on.
 * end_usbnic_session takes that guard out and calls restore, which disables the link only when the
 * guard says so. One mutex, shared by both calls, guards the stored guard, and begin must run
 * before end for anything to be undone.
 */
#include "view/usbnic_session.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include "RedfishLib/redfish_flat.h"
#include "utility/utility.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr char kConfigName[] = "config.xml";
constexpr char kUsbNicWord[] = "USB_NIC";
// Any status other than these two is taken as unknown, and an enable is still attempted.
constexpr std::uint32_t kLinkDisabled = 0;
constexpr std::uint32_t kLinkEnabled = 1;

// USBNIC_SESSION: at most one guard per run.
struct UsbNicSession {
    std::mutex mutex;
    // Empty until begin_usbnic_session stores a guard; while it is engaged, any further begin call
    // returns without touching the link.
    std::optional<UsbNicStateGuard> guard;
};

// Never freed: a guard still held when the process ends switches nothing at exit.
UsbNicSession& usbnic_session() {
    static UsbNicSession* session = new UsbNicSession;
    return *session;
}

}  // namespace

UsbNicStateGuard::UsbNicStateGuard(UsbNicStateGuard&& other) noexcept
    : initial_status(other.initial_status), changed(other.changed) {
    // Only the new guard may restore: the source is marked so that its destructor does nothing,
    // otherwise the link would be disabled twice.
    other.moved_from_ = true;
}

UsbNicStateGuard::~UsbNicStateGuard() {
    if (!moved_from_) restore(*this);
}

void UsbNicStateGuard::restore(UsbNicStateGuard& guard) {
    VK_LOG(DebugLog, "restore() initial_status{}, changed status ={}", guard.initial_status, guard.changed);
    if (guard.changed) {
        VK_LOG(DebugLog, "Restoring USBNIC back to disabled...");
        const std::int32_t rc = usbnic_disable();
        VK_LOG(DebugLog, "restore: usbnic_disable() rc={}", rc);
        // changed stays true when the disable fails, so a later restore of the same guard, such as
        // the one its destructor runs, tries the disable again.
        if (rc == 0) guard.changed = false;
    } else {
        VK_LOG(DebugLog, "restore skipped (no state change to undo).");
    }
}

bool checkRedfishModuleExists() {
    const std::string path = join_folder_and_name(current_dir_text(), kConfigName);
    if (path_not_exists(path)) {
        VK_LOG(DebugLog, "checkRedfishModuleExists(): config.xml file not found -> return false");
        return false;
    }
    std::string bytes;
    int error_number = 0;
    const BoundedRead read = read_file_bounded(path, bytes, error_number);
    if (read != BoundedRead::Ok) {
        if (read == BoundedRead::TooLarge) {
            VK_LOG(DebugLog, "{}", PackageText(document_too_large_text(path)));
            // A file over the bound carries no system error of its own, so EFBIG is logged in its
            // place.
            error_number = EFBIG;
        }
        VK_LOG(DebugLog, "checkRedfishModuleExists(): failed to read/parse config.xml: {}", SystemError{error_number});
        return false;
    }
    return utf16_holds_word(bytes, kUsbNicWord);
}

void begin_usbnic_session() {
    VK_LOG(DebugLog, "begin_usbnic_session() entry");
    // The config check runs before the lock is taken; without the word no guard is stored, and
    // end_usbnic_session then finds nothing to undo.
    if (!checkRedfishModuleExists()) return;
    UsbNicSession& session = usbnic_session();
    std::lock_guard<std::mutex> lock(session.mutex);
    if (session.guard) return;

    const std::uint32_t status = usbnic_status();
    VK_LOG(DebugLog, "UsbNicStateGuard::capture_usbnic_status initial usbnic status ={}", status);
    bool changed = false;
    if (status == kLinkEnabled) {
        VK_LOG(DebugLog, "USBNIC already enabled; no action.");
    } else if (status == kLinkDisabled) {
        VK_LOG(DebugLog, "USBNIC disabled; enabling...");
        const std::int32_t rc = usbnic_enable();
        // Also a failed enable may have switched the link on; the library's disable switches
        // off only what its enable switched on.
        changed = true;
        if (rc == 0) {
            VK_LOG(DebugLog, "USBNIC enabled successfully; will restore to disabled after QBX.");
        } else {
            VK_LOG(DebugLog, "USBNIC enable failed rc={}", rc);
        }
    } else {
        VK_LOG(DebugLog, "USBNIC initial state unknown (raw={}); attempting enable...", status);
        const std::int32_t rc = usbnic_enable();
        VK_LOG(DebugLog, "USBNIC enable (unknown initial) rc={}", rc);
        changed = true;
    }
    // initial_status keeps the raw value that was read, an unknown one included.
    session.guard.emplace(status, changed);
    VK_LOG(DebugLog, "begin_usbnic_session() exit");
}

void end_usbnic_session() {
    VK_LOG(DebugLog, "end_usbnic_session() entry");
    UsbNicSession& session = usbnic_session();
    std::lock_guard<std::mutex> lock(session.mutex);
    std::optional<UsbNicStateGuard> guard = std::move(session.guard);
    // Moving out of an optional leaves it engaged with a moved-from guard; reset empties it so
    // that a later begin can start a new session, and destroying that moved-from guard restores
    // nothing.
    session.guard.reset();
    if (guard) {
        UsbNicStateGuard::restore(*guard);
        guard.reset();  // the guard's own restore: a failed disable is tried once more
    }
    VK_LOG(DebugLog, "end_usbnic_session() exit");
}

}  // namespace vk
