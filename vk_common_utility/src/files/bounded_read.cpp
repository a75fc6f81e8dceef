/*
 * Opens documents only after a look shows a regular file, reads them whole under a size limit, and
 * words each refusal as a message. open_document and read_file_bounded go through
 * open_regular_file and open_regular_file_at, which look with fstatat, open without blocking,
 * check the descriptor against the look, and only then restore blocking and truncate. EINTR is
 * retried until a signal that ends the run is recorded, and from then on surfaces as Interrupted.
 * The message functions escape the path through PackageText before quoting it.
 */
#include "vk_common_utility/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/same_file.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint64_t kBytesPerMiB = 1024 * 1024;
// What a document is that was replaced between the look and the open.
constexpr std::string_view kReplacedKind = "a file put in its place while it was opened";

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Builds a refusal from the outcome, the errno that explains it and, for NotRegular, the kind text
// that document_not_regular_text later quotes; the other members keep their defaults.
OpenedDocument refused(BoundedRead result, int error_number, std::string_view kind = {}) {
    OpenedDocument opened;
    opened.result = result;
    opened.error_number = error_number;
    opened.kind = kind;
    return opened;
}

}  // namespace

std::string_view file_kind_text(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a file";
}

std::string_view replaced_file_kind() { return kReplacedKind; }

// EINTR is final only once a signal that ends the run is recorded, now or late; until then every
// caller retries, so a signal that does not end the run never fails an open or a read.
bool interrupted_for_good(int error_number) {
    return error_number == EINTR && (end_signal() != 0 || late_end_signal() != 0);
}

OpenedDocument open_document(const std::string& path, LastLink links) {
    return open_regular_file(path, O_RDONLY, links);
}

OpenedDocument open_document_at(int folder, const std::string& name) {
    return open_regular_file_at(folder, name, O_RDONLY, LastLink::Refused);
}

OpenedDocument open_regular_file(const std::string& path, int flags, LastLink links) {
    RunFolderPlace place;
    // A path that place_in_run_folder does not place in the run folder opens from the working
    // directory; one it places opens by name below the held folder, and a holder that did not open
    // fails with errno as it stands.
    if (!place_in_run_folder(path, place)) return open_regular_file_at(AT_FDCWD, path, flags, links);
    if (!place.holder.valid()) return refused(BoundedRead::OpenFailed, errno);
    return open_regular_file_at(place.holder.get(), place.name, flags, links);
}

OpenedDocument open_regular_file_at(int folder, const std::string& path, int flags, LastLink links) {
    // The look comes first: only what it shows to be a regular file is opened, so neither a FIFO's
    // open nor a device driver's ever runs for a file of the run.
    struct stat look {};
    // With LastLink::Refused a final link is looked at itself and refused with ELOOP; otherwise
    // the look sees what the link leads to.
    const int looked = ::fstatat(folder, path.c_str(), &look, links == LastLink::Refused ? AT_SYMLINK_NOFOLLOW : 0);
    if (looked != 0) return refused(BoundedRead::OpenFailed, errno);
    if (S_ISLNK(look.st_mode)) return refused(BoundedRead::NotRegular, ELOOP, file_kind_text(look.st_mode));
    if (!S_ISREG(look.st_mode)) return refused(BoundedRead::NotRegular, EINVAL, file_kind_text(look.st_mode));

    // Something put in the file's place after the look still cannot block the open, nor be read;
    // nor emptied: a file is truncated only once it is known to be the regular file looked at.
    const int open_flags =
        (flags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC | O_NONBLOCK | (links == LastLink::Refused ? O_NOFOLLOW : 0);
    UniqueFd fd;
    for (;;) {
        fd.reset(::openat(folder, path.c_str(), open_flags));
        if (fd.valid()) break;
        const int error_number = errno;
        // EINTR without a recorded end opens again, and after one gives Interrupted; ELOOP under
        // O_NOFOLLOW means a link was put at the name after the look, so it is reported as a link.
        if (error_number == EINTR && !interrupted_for_good(error_number)) continue;
        if (error_number == EINTR) return refused(BoundedRead::Interrupted, EINTR);
        if (error_number == ELOOP && links == LastLink::Refused) {
            return refused(BoundedRead::NotRegular, ELOOP, file_kind_text(S_IFLNK));
        }
        return refused(BoundedRead::OpenFailed, error_number);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(BoundedRead::OpenFailed, errno);
    if (!S_ISREG(st.st_mode)) return refused(BoundedRead::NotRegular, EINVAL, file_kind_text(st.st_mode));
    // Besides being regular, the opened file must be the one the look saw, so a regular file
    // swapped in between is refused under kReplacedKind.
    if (!same_file(st, look)) {
        return refused(BoundedRead::NotRegular, EINVAL, kReplacedKind);
    }
    // Reads and writes of the regular file block as those of files do: only the open was to be kept
    // from it.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return refused(BoundedRead::OpenFailed, errno);
    }
    // Truncation happens only here, after every check, because O_TRUNC was kept off the open.
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd.get(), 0) != 0) return refused(BoundedRead::OpenFailed, errno);
    OpenedDocument opened;
    opened.fd = std::move(fd);
    opened.result = BoundedRead::Ok;
    return opened;
}

// The limit is checked before each append, so exactly limit bytes are read whole. With limit
// 100000, a 100001-byte file gives 65536 and then 34465 bytes; 100001 exceeds the limit, so the
// result is TooLarge with content left empty.
BoundedRead read_descriptor_bounded(int fd, std::string& content, int& error_number, std::uint64_t limit) {
    content.clear();
    error_number = 0;
    std::string bytes;
    char block[kReadChunk];
    for (;;) {
        ssize_t count = ::read(fd, block, sizeof(block));
        if (count < 0) {
            error_number = errno;
            if (error_number == EINTR && !interrupted_for_good(error_number)) continue;
            return error_number == EINTR ? BoundedRead::Interrupted : BoundedRead::ReadFailed;
        }
        if (count == 0) break;
        if (bytes.size() + static_cast<std::size_t>(count) > limit) return BoundedRead::TooLarge;
        bytes.append(block, static_cast<std::size_t>(count));
    }
    content = std::move(bytes);
    return BoundedRead::Ok;
}

BoundedRead read_file_bounded(const std::string& path, std::string& content, int& error_number, std::uint64_t limit,
                              LastLink links) {
    content.clear();
    OpenedDocument opened = open_document(path, links);
    if (opened.result != BoundedRead::Ok) {
        error_number = opened.error_number;
        return opened.result;
    }
    return read_descriptor_bounded(opened.fd.get(), content, error_number, limit);
}

// Gives "" when the open is refused. Reads into a buffer of limit bytes until a line feed has
// arrived or the buffer is full, then keeps what lies before the first line feed: with limit 8 and
// the file "ab\ncd", one read of 5 bytes yields "ab". A longer line comes back cut at limit bytes.
std::string read_first_line(const std::string& path, std::size_t limit, LastLink links) {
    const OpenedDocument opened = open_document(path, links);
    if (opened.result != BoundedRead::Ok) return {};
    std::string line(limit, '\0');
    std::size_t size = 0;
    while (size < limit && line.find('\n') == std::string::npos) {
        const ssize_t count = ::read(opened.fd.get(), line.data() + size, limit - size);
        if (count < 0 && errno == EINTR && !interrupted_for_good(errno)) continue;
        if (count <= 0) break;
        size += static_cast<std::size_t>(count);
    }
    line.resize(size);
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    return line;
}

std::string document_too_large_text(std::string_view name, std::uint64_t limit) {
    // A limit that is a whole number of MiB is written in MiB: 4194304 gives "4 MiB", and 5000000
    // gives "5000000 bytes".
    if (limit % kBytesPerMiB == 0) return fmt::format("{} is larger than {} MiB", name, limit / kBytesPerMiB);
    return fmt::format("{} is larger than {} bytes", name, limit);
}

std::string document_not_regular_text(std::string_view name, std::string_view kind) {
    return fmt::format("{} is not read: it is {}, not a regular file", name, kind);
}

std::string document_interrupted_text(std::string_view name) {
    return fmt::format("{} is not read: the run is ending", name);
}

// NotRegular quotes the kind the open found, such as "a FIFO"; every other result is worded by
// read_refusal_text.
std::string document_refusal_text(std::string_view path, const OpenedDocument& opened) {
    if (opened.result == BoundedRead::NotRegular) {
        return document_not_regular_text(PackageText(path).escaped(), opened.kind);
    }
    return read_refusal_text(path, opened.result, opened.error_number);
}

// Ok gives an empty text; open and read failures become the escaped name, a colon and the system's
// text for the errno.
std::string read_refusal_text(std::string_view path, BoundedRead result, int error_number) {
    const std::string name = PackageText(path).escaped();
    switch (result) {
        case BoundedRead::Ok: return {};
        case BoundedRead::NotRegular: return name + " is not read: it is not a regular file";
        case BoundedRead::Interrupted: return document_interrupted_text(name);
        case BoundedRead::TooLarge: return document_too_large_text(name);
        case BoundedRead::OpenFailed:
        case BoundedRead::ReadFailed: break;
    }
    return fmt::format("{}: {}", name, errno_text(error_number));
}

std::string document_log_excerpt(std::string_view text, std::size_t whole_size) {
    if (text.size() <= kMaxLoggedDocumentBytes) return std::string(text);
    // Steps back over UTF-8 continuation bytes so the excerpt ends on a character boundary; the
    // count not logged is taken from whole_size when that exceeds the text given.
    std::size_t cut = kMaxLoggedDocumentBytes;
    while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
    return fmt::format("{}\n[... {} more bytes not logged]", text.substr(0, cut),
                       std::max(whole_size, text.size()) - cut);
}

ConsoleText document_log_text(std::string_view text, std::size_t whole_size) {
    return PackageLines(document_log_excerpt(text, whole_size));
}

}  // namespace vk
