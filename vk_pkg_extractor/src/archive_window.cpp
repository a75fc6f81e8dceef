#include "archive_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vk_pkg_extractor/end_records.h"

namespace vk::detail {
namespace {

constexpr off_t kEndRecordSize = 22;

}  // namespace

ssize_t read_at(int descriptor, void* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n =
            ::pread(descriptor, static_cast<char*>(buffer) + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool locate_archive_window(int descriptor, FileWindow& window) {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return false;
    window = FileWindow{};
    window.descriptor = descriptor;
    window.end = st.st_size;
    EndRecords records;
    if (!read_end_records(descriptor, st.st_size, records)) {
        window.records_error = "The end record cannot be found";
        window.end_record_missing = true;
        return true;
    }
    // The reader looks for the end record in the last 16 KiB only: it is handed the archive
    // without the comment that may follow the record (up to 64 KiB).
    window.start = records.archive_start;
    window.end = records.end_record + kEndRecordSize;
    window.directory_start = records.directory_start;
    window.directory_end = records.directory_end;
    window.front_end_end = records.front_end_end;
    window.declared_entries = records.entries;
    window.count_of_16_bits = records.locator == EndRecords::kAbsent;
    window.records_error = records.fault;
    return true;
}

}  // namespace vk::detail
