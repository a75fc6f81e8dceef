// The guard of PM_STATIC_STRUCT: holds the lock and notes a holder that failed inside.
#include "vk_lockdown_mgr/pm_module.h"

namespace vk {

PmStaticGuard::PmStaticGuard(std::unique_lock<std::mutex> lock, SEBrandInfo& info, bool& failed_holder)
    : lock_(std::move(lock)),
      info_(&info),
      failed_holder_(&failed_holder),
      poisoned_(failed_holder),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

PmStaticGuard::PmStaticGuard(PmStaticGuard&& other) noexcept
    : lock_(std::move(other.lock_)),
      info_(other.info_),
      failed_holder_(other.failed_holder_),
      poisoned_(other.poisoned_),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

PmStaticGuard::~PmStaticGuard() {
    // Leaving through an exception may have left the record half written.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) *failed_holder_ = true;
}

const char* PmStaticGuard::failure_description() { return "poisoned lock: another task failed inside"; }

}  // namespace vk
