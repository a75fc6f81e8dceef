/*
 * Transcript keeps two stdio files. Output chunks go byte for byte to FILE.raw and, escaped and
 * time-stamped, as one line each to FILE; notes go only to FILE, in angle brackets. Every write is
 * flushed at once, and a file whose write fails is closed and skipped from then on without
 * affecting the other.
 */
#include "pty_transcript.h"

#include <cerrno>
#include <cstring>

#include "pty_text.h"

namespace vk::pty {

bool Transcript::open(const std::string& path) {
    // Time stamps count from open, not from construction.
    start_ = std::chrono::steady_clock::now();
    // "e": close-on-exec.
    text_.reset(std::fopen(path.c_str(), "we"));
    raw_.reset(std::fopen((path + ".raw").c_str(), "wbe"));
    // Both files are kept or neither is, so output never goes to only one of them.
    if (!text_ || !raw_) {
        std::fprintf(stderr, "vk_pty_driver: cannot write the transcript %s: %s\n", path.c_str(), std::strerror(errno));
        text_.reset();
        raw_.reset();
        return false;
    }
    return true;
}

void Transcript::output(std::string_view chunk) {
    write(raw_, chunk);
    line(escape(chunk));
}

void Transcript::note(std::string_view text) { line("<" + std::string(text) + ">"); }

void Transcript::line(std::string_view text) {
    if (!text_) return;
    // 1.5 s after open, a line starts with "[+1.500] ".
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[+%.3f] ", seconds);
    write(text_, std::string(stamp) + std::string(text) + "\n");
}

// Written through at once, so that a test sees what came before a hang or a kill.
void Transcript::write(File& file, std::string_view bytes) {
    if (!file) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && std::fflush(file.get()) == 0) return;
    std::fprintf(stderr, "vk_pty_driver: the transcript could not be written (%s); it stops here\n",
                 std::strerror(errno));
    file.reset();
}

}  // namespace vk::pty
