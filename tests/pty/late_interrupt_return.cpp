// Preloaded into a package run on a terminal to hold one window open as a machine too busy to
// run the package would: when the run takes Ctrl-C back from a plug-in step (its SIGINT action
// goes from the step's handler, which absorbs interrupts and restarts calls, back to the run's
// own), the change is made VK_TEST_LATE_INTERRUPT_MS (default 3000) milliseconds later by a
// thread of its own; the call returns at once as if it had been made. Meanwhile an interrupt
// that reaches the process is absorbed. The programs the run starts do not load this library.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);

constexpr long kDefaultDelayMs = 3000;
constexpr long kNanosecondsPerMs = 1000000;
constexpr long kMsPerSecond = 1000;

long g_delay_ms = kDefaultDelayMs;
struct sigaction g_late_action {};

SigactionFunction real_sigaction() {
    static const auto function = reinterpret_cast<SigactionFunction>(::dlsym(RTLD_NEXT, "sigaction"));
    return function;
}

bool is_handler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL;
}

void* apply_late(void*) {
    // Nothing is handled on this thread: the process stays as it was until the change.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    timespec left{g_delay_ms / kMsPerSecond, (g_delay_ms % kMsPerSecond) * kNanosecondsPerMs};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
    real_sigaction()(SIGINT, &g_late_action, nullptr);
    return nullptr;
}

__attribute__((constructor)) void start() {
    if (const char* ms = std::getenv("VK_TEST_LATE_INTERRUPT_MS")) {
        char* end = nullptr;
        const long value = std::strtol(ms, &end, 10);
        if (end != ms && *end == '\0' && value >= 0) g_delay_ms = value;
    }
    ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int sigaction(int signal_number, const struct sigaction* action, struct sigaction* previous) {
    struct sigaction current {};
    if (signal_number == SIGINT && action != nullptr && is_handler(*action) && (action->sa_flags & SA_RESTART) == 0 &&
        real_sigaction()(SIGINT, nullptr, &current) == 0 && is_handler(current) &&
        (current.sa_flags & SA_RESTART) != 0) {
        g_late_action = *action;
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, apply_late, nullptr) == 0) {
            ::pthread_detach(thread);
            if (previous != nullptr) *previous = current;
            return 0;
        }
    }
    return real_sigaction()(signal_number, action, previous);
}
