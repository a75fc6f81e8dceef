#include "view/interactive_runner.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "utility/console.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// Interval of the progress dots.
constexpr std::chrono::milliseconds kDotInterval{1000};

std::atomic<bool> g_fail_worker_start{false};

// Takes an interrupt without ending the run. A handler (never SIG_IGN), so the plug-ins, whose
// caught signals are reset by exec, start with the default action.
extern "C" void absorb_interrupt(int) {}

// While one lives, Ctrl-C does not end the front end: the plug-in step it is made for runs on,
// and the terminal's interrupt acts on the plug-in alone. The run's own handling of SIGINT
// comes back with its end, so Ctrl-C at the questions and between the steps ends the run. An
// interrupt that the caller ignored is left ignored, for the front end and its plug-ins alike.
class CtrlCWatch {
public:
    CtrlCWatch() {
        if (ignored_at_start(SIGINT)) return;
        struct sigaction action {};
        action.sa_handler = absorb_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        watching_ = ::sigaction(SIGINT, &action, &previous_) == 0;
        if (!watching_) VK_LOG(DebugLog, "execute() - Failed to intercept Ctrl-C: {}", SystemError{errno});
    }
    ~CtrlCWatch() {
        if (watching_ && ::sigaction(SIGINT, &previous_, nullptr) != 0) {
            VK_LOG(DebugLog, "execute() - Failed to give Ctrl-C back to the run: {}", SystemError{errno});
        }
    }
    CtrlCWatch(const CtrlCWatch&) = delete;
    CtrlCWatch& operator=(const CtrlCWatch&) = delete;

private:
    struct sigaction previous_ {};
    bool watching_ = false;
};

struct ContextLine {
    std::string_view context;
    const char* log_line;
};
constexpr ContextLine kContextLines[] = {
    {kContextInventory, "execute() - Context type is inventory "},
    {kContextUnInstall, "execute() - Context type is uninstall "},
    {kContextPreInstall, "execute() - Context type is PreInstall "},
    {kContextPostInstall, "execute() - Context type is PostInstall "},
};

// The context text handed to the action (any unlisted text runs the execution), logged.
std::string_view context_of(std::string_view context_type) {
    for (const ContextLine& line : kContextLines) {
        if (line.context == context_type) {
            VK_LOG(DebugLog, "{}", PackageText(line.log_line));
            return line.context;
        }
    }
    VK_LOG(DebugLog, "execute() - Context type is execution ");
    return kContextExecution;
}

// Completion state shared by the worker and the progress loop.
struct ActionTask {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    ActionResult result;
    // What the action threw: thrown again on the thread that waits, so it reaches the end of
    // the run like anything else that escapes a flow.
    std::exception_ptr error;
};

}  // namespace

void set_worker_start_failure(bool fail) { g_fail_worker_start = fail; }

std::optional<ActionResult> run_action_interactively(const std::string& context_type,
                                                     const std::string& extraction_folder, const ActionInvoker& invoker,
                                                     bool force) {
    VK_LOG(DebugLog, "execute() - Begin ");
    ActionInvoker copy = invoker;
    const CtrlCWatch watch;
    const std::string_view context = context_of(context_type);

    ActionTask task;
    std::thread worker;
    try {
        if (g_fail_worker_start)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        worker = std::thread([&task, folder = extraction_folder, copy = std::move(copy), context, force]() mutable {
            ActionResult result;
            std::exception_ptr error;
            try {
                result = execute_action(folder, std::move(copy), context, force);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(task.mutex);
            task.result = std::move(result);
            task.error = error;
            task.done = true;
            task.done_changed.notify_all();
        });
    } catch (const std::system_error& error) {
        VK_LOG(AllLogs, "Failed building the Runtime");
        VK_LOG(DebugLog, "execute() - {}", PackageText(error.what()));
        print_line("Failed building the Runtime");
        return std::nullopt;
    }

    // A dot at once and one each second; the console is written outside the lock, so the
    // worker never waits for the terminal.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(task.mutex);
            if (task.done) break;
        }
        print_text(".");
        std::unique_lock<std::mutex> lock(task.mutex);
        // A deadline on the system clock: waits on the steady clock need glibc 2.30
        // (pthread_cond_clockwait), newer than the servers the package runs on.
        task.done_changed.wait_until(lock, std::chrono::system_clock::now() + kDotInterval,
                                     [&task] { return task.done; });
    }
    worker.join();
    if (task.error) std::rethrow_exception(task.error);
    VK_LOG(DebugLog, "execute() - Action completed");
    print_line(".");
    VK_LOG(DebugLog, "execute() - End ");
    return std::move(task.result);
}

}  // namespace vk
