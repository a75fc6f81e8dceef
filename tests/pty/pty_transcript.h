// The written record of a terminal session: FILE holds one line per chunk of output,
// "[+seconds.millis] " and the chunk in the driver's notation, and the driver's own notes
// ("<send ...>", "<exit N>") the same way; FILE.raw holds the output byte for byte.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vk::pty {

class Transcript {
public:
    // Without a successful open() the transcript writes nothing. The files are not inherited
    // by the programs the driver starts.
    bool open(const std::string& path);

    void output(std::string_view chunk);
    void note(std::string_view text);

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, Closer>;

    void line(std::string_view text);
    static void write(File& file, std::string_view bytes);

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    File text_;
    File raw_;
};

}  // namespace vk::pty
