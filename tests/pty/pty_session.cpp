/*
 * Drives one terminal session. A Session polls the terminal master and the report pipe every 50 ms
 * and appends what it reads to the output and report strings. It then advances the scripted steps
 * and checks with waitpid whether the shell has ended. Expectations search the output from the end
 * of the previous match, and each step's clock starts when the step before it completes. give_up
 * kills the job's process group, whose id it reads from the "job PID" line the shell wrote to the
 * report. The loop ends once the shell is reaped, the report pipe is at its end, and the terminal
 * is closed or has been given 500 ms.
 */
#include "pty_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pty_text.h"

namespace vk::pty {
namespace {

using Clock = std::chrono::steady_clock;

// Measured from step_since_, so the wait counts from the moment the expectation became current,
// not from the start of the session.
constexpr auto kExpectLimit = std::chrono::seconds(60);
// The poll timeout, so sleep steps and both limits are looked at about this often even when no
// data arrives.
constexpr int kPollMs = 50;
// After the shell ended: how long leftover output is still collected.
constexpr std::chrono::milliseconds kDrainAfterEnd{500};
// The shell's exit status when it did not exit by itself.
constexpr int kShellLost = 125;

class Session {
public:
    Session(int master, pid_t shell, UniqueFd report, const std::vector<Step>& steps, Transcript& transcript,
            std::chrono::seconds limit)
        : master_(master),
          shell_(shell),
          report_(std::move(report)),
          steps_(steps),
          transcript_(transcript),
          limit_(Clock::now() + limit) {}

    SessionEnd run();

private:
    // The report must be at its end so that its last lines are in end_.report. The 500 ms grace
    // covers a terminal whose slave some other process keeps open, which would otherwise never
    // close.
    bool finished() const {
        return shell_ended_ && !report_.valid() && (!master_open_ || Clock::now() - ended_at_ > kDrainAfterEnd);
    }
    void read_terminal(short events);
    void read_report(short events);
    void take_steps();
    // False while the current step waits.
    bool take(const Step& step);
    void watch_shell();
    void give_up(const std::string& why);
    pid_t job() const;

    const int master_;
    const pid_t shell_;
    UniqueFd report_;
    const std::vector<Step>& steps_;
    Transcript& transcript_;
    // An absolute deadline taken at construction, so the job limit counts from the start of the
    // session.
    const Clock::time_point limit_;

    SessionEnd end_;
    bool master_open_ = true;
    bool shell_ended_ = false;
    bool gave_up_ = false;
    // Stays 125 when the shell ended by a signal or when waitpid failed.
    int status_ = kShellLost;  // the shell's exit status once it exited
    Clock::time_point ended_at_{};
    std::size_t step_ = 0;
    // Set at construction, so the first step's time counts from the start of the session.
    Clock::time_point step_since_ = Clock::now();
    // Keeps repeated expectations apart: "expect ab" twice needs two occurrences of "ab".
    std::size_t search_from_ = 0;
};

SessionEnd Session::run() {
    while (!finished()) {
        // A negative descriptor is skipped by poll(): the master once every slave is closed.
        pollfd fds[2] = {{master_open_ ? master_ : -1, POLLIN, 0}, {report_.get(), POLLIN, 0}};
        // On an error the revents keep their initial 0, so nothing is read this round, but steps
        // and the shell are still checked.
        if (::poll(fds, 2, kPollMs) < 0 && errno != EINTR) std::perror("vk_pty_driver: poll");
        // Reading comes before the steps so that an expectation sees the newest output.
        read_terminal(fds[0].revents);
        read_report(fds[1].revents);
        take_steps();
        watch_shell();
    }
    // Steps left when the session ended: only an expectation among them is a failure.
    for (std::size_t i = step_; !gave_up_ && i < steps_.size(); ++i)
        if (steps_[i].kind == Step::Kind::expect) give_up("expectation failed: " + escape(steps_[i].text));
    transcript_.note("exit " + std::to_string(status_));
    end_.status = gave_up_ ? kGaveUp : status_;
    return std::move(end_);
}

void Session::read_terminal(short events) {
    // POLLHUP and POLLERR are handled too, so that the read reports the end and the master is
    // marked closed instead of poll returning at once in every round.
    if (!master_open_ || (events & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[4096];
    // On EINTR the master stays open; an end of file or any other error closes it.
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        end_.output.append(chunk);
        transcript_.output(chunk);
    } else if (n == 0 || errno != EINTR) {
        // EIO: every slave is closed.
        master_open_ = false;
        transcript_.note("closed");
    }
}

void Session::read_report(short events) {
    if (!report_.valid() || (events & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(report_.get(), buffer, sizeof buffer);
    if (n > 0) {
        end_.report.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        // Resetting makes get() return -1, so poll skips the pipe and finished() can become true.
        report_.reset();
    }
}

void Session::take_steps() {
    // Several steps can complete in one round, such as a send followed by an expectation whose
    // text is already there; the loop stops at the first step that waits.
    while (!gave_up_ && step_ < steps_.size() && take(steps_[step_])) {
        ++step_;
        step_since_ = Clock::now();
    }
}

bool Session::take(const Step& step) {
    switch (step.kind) {
        case Step::Kind::expect: {
            const std::size_t at = end_.output.find(step.text, search_from_);
            if (at != std::string::npos) {
                // Output "ab ab": the first match is at 0 and sets 2, the second is at 3 and sets
                // 5.
                search_from_ = at + step.text.size();
                return true;
            }
            // A closed terminal fails at once, since no more output can come.
            if (!master_open_ || Clock::now() - step_since_ > kExpectLimit)
                give_up("expectation failed: " + escape(step.text));
            return false;
        }
        case Step::Kind::send:
            transcript_.note("send " + escape(step.text));
            // A send completes at once, without waiting for an echo.
            if (!write_all(master_, step.text)) {
                std::perror("vk_pty_driver: typing at the terminal");
                give_up("send failed");
                return false;
            }
            return true;
        // "sleep 0" completes in the same round it becomes current.
        case Step::Kind::sleep: return Clock::now() - step_since_ >= step.pause;
    }
    return false;
}

void Session::watch_shell() {
    if (shell_ended_) return;
    int status = 0;
    // With WNOHANG the return is 0 while the shell still runs.
    const pid_t rc = ::waitpid(shell_, &status, WNOHANG);
    if (rc == shell_) {
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        shell_ended_ = true;
        ended_at_ = Clock::now();
    } else if (rc < 0 && errno != EINTR) {
        // The shell is treated as ended so that the loop can still finish.
        std::perror("vk_pty_driver: waitpid");
        shell_ended_ = true;
        ended_at_ = Clock::now();
    } else if (!gave_up_ && Clock::now() > limit_) {
        // The job limit is checked only while the shell has not been reaped.
        give_up("command did not end");
    }
}

// Ends the job (the shell then reports and ends) and makes the driver's status kGaveUp.
void Session::give_up(const std::string& why) {
    if (gave_up_) return;
    gave_up_ = true;
    transcript_.note(why);
    std::fprintf(stderr, "vk_pty_driver: %s\n", why.c_str());
    if (shell_ended_) return;
    // job() is -1 until the shell has written "job PID"; then only the shell is killed. A negative
    // pid signals the whole job group, and ESRCH means nothing was left to kill.
    const pid_t group = job();
    // The job may have ended meanwhile.
    if (::kill(group > 0 ? -group : shell_, SIGKILL) != 0 && errno != ESRCH) std::perror("vk_pty_driver: kill");
}

pid_t Session::job() const {
    const std::size_t at = end_.report.find("job ");
    // Parses the number after the first "job " in the report, so "job 4321\n" gives 4321.
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::strtol(end_.report.c_str() + at + 4, nullptr, 10));
}

}  // namespace

SessionEnd run_session(int master, pid_t shell, UniqueFd report, const std::vector<Step>& steps, Transcript& transcript,
                       std::chrono::seconds limit) {
    return Session(master, shell, std::move(report), steps, transcript, limit).run();
}

}  // namespace vk::pty
