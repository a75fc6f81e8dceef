#include "sp_file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rvk_utility/unicode.h"
#include "sp_text.h"

namespace sp::detail {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool read_all(int fd, std::string& bytes) {
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

ReadResult read_text_file(const std::string& path) {
    ReadResult result;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        result.status = ReadStatus::Missing;
        return result;
    }
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.status = ReadStatus::CannotOpen;
        return result;
    }
    std::string bytes;
    if (!read_all(fd.get(), bytes)) return result;  // a failed read leaves the text empty
    const bool little_endian = bytes.starts_with("\xFF\xFE");
    const bool big_endian = bytes.starts_with("\xFE\xFF");
    if (little_endian || big_endian) {
        result.unicode = true;
        result.text = rvk::utf16_bytes_to_wide(std::string_view(bytes).substr(2), big_endian);
    } else {
        result.text = narrow_to_wide(bytes);
    }
    return result;
}

}  // namespace sp::detail
