// A small expect/send driver: runs a command on a pseudo-terminal of its own, answers it from
// a script and writes a time-stamped transcript of everything the command printed.
//
// Usage: vk_pty_expect SCRIPT TRANSCRIPT -- COMMAND [ARGS...]
// Script lines (run in order):
//   expect TEXT   wait (60 s at most) until TEXT appears in the output after the last match
//   send TEXT     type TEXT; "\r", "\n" and "\x03" (Ctrl-C) are written as those bytes
//   sleep MS      wait MS milliseconds, reading the output meanwhile
// After the script the driver reads until the command ends. The transcript holds one line per
// chunk of output, "[+seconds.millis] " and the chunk with control bytes escaped; the raw
// output is written to TRANSCRIPT.raw. The exit status is the command's (128 + signal when a
// signal ended it), 124 when an expectation timed out.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kExpectTimeout = std::chrono::seconds(60);
constexpr auto kEndTimeout = std::chrono::seconds(120);

struct Session {
    int master = -1;
    pid_t child = -1;
    bool closed = false;
    std::string output;
    std::size_t matched = 0;
    Clock::time_point start = Clock::now();
    std::ofstream transcript;
    std::ofstream raw;
};

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void note(Session& s, const std::string& text) {
    const double seconds = std::chrono::duration<double>(Clock::now() - s.start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[+%.3f] ", seconds);
    s.transcript << stamp << text << '\n';
    s.transcript.flush();
}

// Reads what is there within `wait`; false once the terminal is closed.
bool pump(Session& s, std::chrono::milliseconds wait) {
    if (s.closed) return false;
    pollfd fd{s.master, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    char buffer[4096];
    ssize_t n = ::read(s.master, buffer, sizeof buffer);
    if (n <= 0) {
        s.closed = true;
        note(s, "<closed>");
        return false;
    }
    std::string chunk(buffer, static_cast<std::size_t>(n));
    s.output += chunk;
    s.raw << chunk;
    s.raw.flush();
    note(s, escaped(chunk));
    return true;
}

bool expect(Session& s, const std::string& text) {
    const auto deadline = Clock::now() + kExpectTimeout;
    for (;;) {
        std::size_t at = s.output.find(text, s.matched);
        if (at != std::string::npos) {
            s.matched = at + text.size();
            return true;
        }
        if (Clock::now() > deadline || !pump(s, std::chrono::milliseconds(100))) {
            if (s.output.find(text, s.matched) != std::string::npos) continue;
            note(s, "<expectation failed: " + escaped(text) + ">");
            return false;
        }
    }
}

int child_status(Session& s, bool wait) {
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(s.child, &status, wait ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc != s.child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[3]) != "--") {
        std::cerr << "usage: vk_pty_expect SCRIPT TRANSCRIPT -- COMMAND [ARGS...]\n";
        return 2;
    }
    std::ifstream script(argv[1]);
    Session s;
    s.transcript.open(argv[2]);
    s.raw.open(std::string(argv[2]) + ".raw", std::ios::binary);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    s.child = ::forkpty(&s.master, nullptr, nullptr, &size);
    if (s.child < 0) {
        std::perror("forkpty");
        return 2;
    }
    if (s.child == 0) {
        // Like a login shell: this process leads the session and starts the command as a job
        // of its own in the foreground, so the command's end does not hang up what it left
        // running (a reboot it started, for example).
        ::signal(SIGTTOU, SIG_IGN);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::setenv("TERM", "xterm", 1);
            ::execv(argv[4], argv + 4);
            std::perror("exec");
            _exit(127);
        }
        if (job < 0) _exit(127);
        ::setpgid(job, job);
        ::tcsetpgrp(STDIN_FILENO, job);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    bool ok = true;
    for (std::string line; ok && std::getline(script, line);) {
        if (line.rfind("expect ", 0) == 0) {
            ok = expect(s, unescaped(line.substr(7)));
        } else if (line.rfind("send ", 0) == 0) {
            std::string text = unescaped(line.substr(5));
            note(s, "<send " + escaped(text) + ">");
            if (::write(s.master, text.data(), text.size()) < 0) ok = false;
        } else if (line.rfind("sleep ", 0) == 0) {
            const auto until =
                Clock::now() + std::chrono::milliseconds(static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 10)));
            while (Clock::now() < until && pump(s, std::chrono::milliseconds(50))) {}
        }
    }
    if (!ok) {
        ::kill(s.child, SIGKILL);
        child_status(s, true);
        return 124;
    }
    const auto deadline = Clock::now() + kEndTimeout;
    while (pump(s, std::chrono::milliseconds(100))) {
        int status = child_status(s, false);
        if (status >= 0) {
            while (pump(s, std::chrono::milliseconds(50))) {}
            note(s, "<exit " + std::to_string(status) + ">");
            return status;
        }
        if (Clock::now() > deadline) {
            note(s, "<command did not end>");
            ::kill(s.child, SIGKILL);
            child_status(s, true);
            return 124;
        }
    }
    int status = child_status(s, true);
    note(s, "<exit " + std::to_string(status) + ">");
    return status;
}
