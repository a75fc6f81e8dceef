#include "archive_reader.h"

#include <archive.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vk::detail {
namespace {

// Reads after a seek start small (the reader mostly wants one local header there) and grow
// while the reader keeps streaming the same entry.
constexpr std::size_t kFirstReadSize = 16 * 1024;
constexpr std::size_t kMaxReadSize = 1024 * 1024;

// The ZIP reader converts every entry's MS-DOS time with mktime(), and glibc looks the time
// zone file up again (a stat of /etc/localtime) on each call while TZ is unset: two to four
// system calls per entry and pass. While a reader is open, TZ names the same default zone
// file, which glibc then reads once; the environment is put back when the last reader closes.
// Readers are only opened on the main thread while no plug-in runs.
class DefaultTimeZoneOnce {
public:
    DefaultTimeZoneOnce() {
        if (open_readers_++ == 0 && std::getenv("TZ") == nullptr) {
            set_here_ = ::setenv("TZ", kDefaultZone, 1) == 0;
        }
    }
    ~DefaultTimeZoneOnce() {
        if (--open_readers_ == 0 && set_here_) {
            ::unsetenv("TZ");
            set_here_ = false;
        }
    }
    DefaultTimeZoneOnce(const DefaultTimeZoneOnce&) = delete;
    DefaultTimeZoneOnce& operator=(const DefaultTimeZoneOnce&) = delete;

private:
    static constexpr const char* kDefaultZone = ":/etc/localtime";
    static inline int open_readers_ = 0;
    static inline bool set_here_ = false;
};

// The last block read stays in `buffer`: a seek that lands inside it (the next local header
// of a run of small entries) is served from memory without a system call. The buffer is never
// larger than the archive and is left uninitialised: only the pages that reads fill are touched.
struct ReaderSource {
    ReaderSource(const FileWindow& source_window, const ShownBytes* shown_bytes)
        : window(&source_window),
          shown(shown_bytes),
          capacity(static_cast<std::size_t>(
              std::clamp<off_t>(source_window.end - source_window.start, 1, static_cast<off_t>(kMaxReadSize)))),
          buffer(new char[capacity]) {}

    DefaultTimeZoneOnce time_zone;
    const FileWindow* window = nullptr;
    const ShownBytes* shown = nullptr;
    off_t position = 0;      // relative to window->start
    off_t buffer_start = 0;  // window offset of buffer[0]
    std::size_t buffer_length = 0;
    std::size_t next_read = kFirstReadSize;
    std::size_t capacity = 0;
    std::unique_ptr<char[]> buffer;
};

off_t window_size(const ReaderSource& source) { return source.window->end - source.window->start; }

// Puts the bytes the reader is shown into the block just read into the buffer.
void show_bytes(ReaderSource& source) {
    if (source.shown == nullptr) return;
    const off_t end = source.buffer_start + static_cast<off_t>(source.buffer_length);
    auto byte = std::lower_bound(source.shown->begin(), source.shown->end(), source.buffer_start,
                                 [](const ShownByte& shown, off_t offset) { return shown.offset < offset; });
    for (; byte != source.shown->end() && byte->offset < end; ++byte) {
        source.buffer[static_cast<std::size_t>(byte->offset - source.buffer_start)] = static_cast<char>(byte->value);
    }
}

la_ssize_t read_callback(archive* reader, void* data, const void** block) {
    auto* source = static_cast<ReaderSource*>(data);
    const off_t buffer_end = source->buffer_start + static_cast<off_t>(source->buffer_length);
    if (source->position >= source->buffer_start && source->position < buffer_end) {
        *block = source->buffer.get() + (source->position - source->buffer_start);
        la_ssize_t served = buffer_end - source->position;
        source->position = buffer_end;
        return served;
    }
    off_t left = window_size(*source) - source->position;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<off_t>(left, static_cast<off_t>(std::min(source->next_read, source->capacity))));
    *block = source->buffer.get();
    source->buffer_length = 0;
    if (wanted == 0) return 0;
    ssize_t n =
        read_at(source->window->descriptor, source->buffer.get(), wanted, source->window->start + source->position);
    if (n < 0) {
        archive_set_error(reader, errno, "Read error on the package file");
        return -1;
    }
    source->buffer_start = source->position;
    source->buffer_length = static_cast<std::size_t>(n);
    show_bytes(*source);
    source->position += n;
    source->next_read = std::min(kMaxReadSize, source->next_read * 2);
    return n;
}

la_int64_t skip_callback(archive*, void* data, la_int64_t request) {
    auto* source = static_cast<ReaderSource*>(data);
    off_t left = window_size(*source) - source->position;
    off_t step = std::clamp<off_t>(static_cast<off_t>(request), 0, left);
    source->position += step;
    return step;
}

la_int64_t seek_callback(archive* reader, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<ReaderSource*>(data);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : window_size(*source);
    off_t target = base + static_cast<off_t>(offset);
    if (target < 0) {
        archive_set_error(reader, EINVAL, "Seek before the start of the archive");
        return ARCHIVE_FATAL;
    }
    source->position = std::min(target, window_size(*source));
    const off_t buffer_end = source->buffer_start + static_cast<off_t>(source->buffer_length);
    if (source->position < source->buffer_start || source->position >= buffer_end) source->next_read = kFirstReadSize;
    return source->position;
}

int close_callback(archive*, void* data) {
    delete static_cast<ReaderSource*>(data);
    return ARCHIVE_OK;
}

}  // namespace

void ArchiveReadCloser::operator()(archive* reader) const { archive_read_free(reader); }

std::string reader_error(archive* reader) {
    const char* text = reader != nullptr ? archive_error_string(reader) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("Unknown archive error");
}

ArchiveReader open_archive_reader(const FileWindow& window, std::string& error, const ShownBytes* shown) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        error = "Out of memory";
        return nullptr;
    }
    archive_read_support_format_zip_seekable(reader.get());
    auto* source = new ReaderSource(window, shown);
    archive_read_set_read_callback(reader.get(), read_callback);
    archive_read_set_skip_callback(reader.get(), skip_callback);
    archive_read_set_seek_callback(reader.get(), seek_callback);
    archive_read_set_close_callback(reader.get(), close_callback);
    // From here on the close callback owns `source`, also when the open fails.
    archive_read_set_callback_data(reader.get(), source);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        error = reader_error(reader.get());
        return nullptr;
    }
    return reader;
}

}  // namespace vk::detail
