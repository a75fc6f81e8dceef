// The terminal at a question: Ctrl-C becomes a key that the console read takes as the interrupt,
// only where the run holds the terminal and may be interrupted at all, and the terminal is given
// back as it was. Each case runs in a child of its own, the leader of a new session whose
// controlling terminal is a fresh pseudo-terminal (the signal state is process-wide).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/console_read.h"
#include "vk_common_utility/text/question_terminal.h"

namespace vk {
namespace {

constexpr unsigned char kCtrlC = 0x03;

struct Terminal {
    int master = -1;
    int slave = -1;
};

// Runs `check` in a child that leads a new session on a fresh terminal (its foreground group);
// returns what the check reported ("" when all held).
std::string in_session(const std::function<std::string(const Terminal&)>& check) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string failure;
        Terminal terminal;
        if (::setsid() < 0 || ::openpty(&terminal.master, &terminal.slave, nullptr, nullptr, nullptr) != 0 ||
            ::ioctl(terminal.slave, TIOCSCTTY, 0) != 0 || ::tcsetpgrp(terminal.slave, ::getpgrp()) != 0) {
            failure = "no terminal of its own";
        } else {
            failure = check(terminal);
        }
        (void)!::write(report[1], failure.data(), failure.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failure;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) failure += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return failure;
}

termios modes_of(int fd) {
    termios modes{};
    ::tcgetattr(fd, &modes);
    return modes;
}

// What the master side shows within a moment.
std::string shown(int master) {
    std::string text;
    char buffer[64];
    for (int i = 0; i < 20; ++i) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 10) != 1) continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Where the key may be taken it is, and the terminal is given back as it was.
TEST(QuestionTerminal, TheInterruptKeyIsTheQuestionsWhileItLivesAndGivenBack) {
    EXPECT_EQ(in_session([](const Terminal& t) -> std::string {
                  install_end_signal_handlers();
                  const termios before = modes_of(t.slave);
                  {
                      const QuestionTerminal question(t.slave);
                      if (question.interrupt_key() != kCtrlC)
                          return "no key: " + std::to_string(question.interrupt_key());
                      const termios during = modes_of(t.slave);
                      if (during.c_cc[VINTR] != _POSIX_VDISABLE) return "the terminal still signals the interrupt";
                      if (during.c_cc[VEOL] != kCtrlC) return "Ctrl-C does not end the line";
                      if ((during.c_lflag & (ISIG | ICANON | ECHO)) != (before.c_lflag & (ISIG | ICANON | ECHO)))
                          return "other modes changed";
                  }
                  const termios after = modes_of(t.slave);
                  if (after.c_cc[VINTR] != before.c_cc[VINTR] || after.c_cc[VEOL] != before.c_cc[VEOL])
                      return "not given back";
                  return "";
              }),
              "");
}

// Ctrl-C typed at the question, also after other keys: the read ends, the run is ending by
// SIGINT, the terminal echoed "^C", and no signal reached the process. A line typed whole is an
// answer as before.
TEST(QuestionTerminal, CtrlCEndsTheReadAsTheInterruptAndALineIsAnAnswer) {
    EXPECT_EQ(in_session([](const Terminal& t) -> std::string {
                  install_end_signal_handlers();
                  const QuestionTerminal question(t.slave);
                  std::string line;
                  (void)!::write(t.master, "n\n", 2);
                  if (!read_line_unless_ended(t.slave, line, 64, question.interrupt_key()) || line != "n")
                      return "the line typed whole is not read: " + line;
                  // No signal may come: it would be recorded before the key is read.
                  sigset_t interrupt;
                  sigemptyset(&interrupt);
                  sigaddset(&interrupt, SIGINT);
                  ::sigprocmask(SIG_BLOCK, &interrupt, nullptr);
                  (void)!::write(t.master, "y\x03", 2);
                  if (read_line_unless_ended(t.slave, line, 64, question.interrupt_key()))
                      return "the read took " + line;
                  if (end_signal() != SIGINT) return "not ending by SIGINT";
                  sigset_t pending;
                  ::sigpending(&pending);
                  if (sigismember(&pending, SIGINT) == 1) return "the terminal sent SIGINT as well";
                  if (shown(t.master).find("^C") == std::string::npos) return "no ^C shown";
                  return "";
              }),
              "");
}

// Nothing changes where the key is not the run's to take.
TEST(QuestionTerminal, TheTerminalIsLeftAsItIsWhereTheKeyIsNotTheRuns) {
    const struct {
        const char* name;
        std::function<int(const Terminal&)> prepare;  // the descriptor of the question
    } rows[] = {
        {"not a terminal",
         [](const Terminal&) {
             int fds[2];
             return ::pipe(fds) == 0 ? fds[0] : -1;
         }},
        {"interrupts ignored by the caller",
         [](const Terminal& t) {
             ::signal(SIGINT, SIG_IGN);
             return t.slave;
         }},
        {"another group in the foreground",
         [](const Terminal& t) {
             // It lives as long as the session's leader holds the pipe's write end.
             int alive[2];
             if (::pipe(alive) != 0) return -1;
             const pid_t other = ::fork();
             if (other == 0) {
                 ::setpgid(0, 0);
                 ::close(alive[1]);
                 char byte;
                 (void)!::read(alive[0], &byte, 1);
                 ::_exit(0);
             }
             ::close(alive[0]);
             ::setpgid(other, other);
             ::signal(SIGTTOU, SIG_IGN);
             ::tcsetpgrp(t.slave, other);
             return t.slave;
         }},
        {"signals of the keys switched off (stty -isig)",
         [](const Terminal& t) {
             termios modes = modes_of(t.slave);
             modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
             ::tcsetattr(t.slave, TCSANOW, &modes);
             return t.slave;
         }},
        {"no interrupt character",
         [](const Terminal& t) {
             termios modes = modes_of(t.slave);
             modes.c_cc[VINTR] = _POSIX_VDISABLE;
             ::tcsetattr(t.slave, TCSANOW, &modes);
             return t.slave;
         }},
        {"interrupt character that erases",
         [](const Terminal& t) {
             termios modes = modes_of(t.slave);
             modes.c_cc[VERASE] = modes.c_cc[VINTR];
             ::tcsetattr(t.slave, TCSANOW, &modes);
             return t.slave;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(in_session([&row](const Terminal& t) -> std::string {
                      const int fd = row.prepare(t);
                      install_end_signal_handlers();
                      const termios before = modes_of(t.slave);
                      const QuestionTerminal question(fd);
                      if (question.interrupt_key() != -1) return "the key was taken";
                      const termios during = modes_of(t.slave);
                      if (during.c_cc[VINTR] != before.c_cc[VINTR] || during.c_cc[VEOL] != before.c_cc[VEOL])
                          return "the terminal changed";
                      return "";
                  }),
                  "");
    }
}

}  // namespace
}  // namespace vk
