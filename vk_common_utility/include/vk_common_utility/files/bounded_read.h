// Reading a document of the package whole into memory, within a fixed size limit that is
// counted on the bytes actually read (a recorded or reported size is never trusted).
//
// Every document a run reads from its extraction folder or from its plug-ins' output is opened
// here: without blocking (a FIFO under a document's name cannot hold the run), without following
// a symbolic link in its last name, and read only when it is a regular file. A signal that ends
// the run, arriving during the open or a read, ends the reading too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// Largest document the front end reads whole: package.xml, Version.txt, KEVConfig.xml, the
// result documents of the plug-ins, ...
inline constexpr std::uint64_t kMaxDocumentBytes = 128ULL * 1024 * 1024;
// Largest part of a document that one log line copies.
inline constexpr std::size_t kMaxLoggedDocumentBytes = 1024 * 1024;

enum class BoundedRead : std::uint8_t {
    Ok,
    OpenFailed,   // errno in `error_number`
    ReadFailed,   // errno in `error_number`
    TooLarge,     // more than the limit; `content` is left empty
    NotRegular,   // a link, FIFO, folder, device, ...: not read (`error_number` ELOOP or EINVAL)
    Interrupted,  // a signal that ends the run came during the open or a read (`error_number` EINTR)
};

// Whether the last name of a path may be a symbolic link. Documents of the run may not; files of
// the system (/etc/os-release, /proc/mounts) often are one.
enum class LastLink : std::uint8_t { Refused, Followed };

struct OpenedDocument {
    UniqueFd fd;  // valid only with BoundedRead::Ok
    BoundedRead result = BoundedRead::OpenFailed;
    int error_number = 0;
    // What the file is when it is not a regular one: "a symbolic link", "a FIFO", ...
    std::string_view kind;
};

// Opens `path` for reading as a document (see above). Never blocks on what is not a regular file.
OpenedDocument open_document(const std::string& path, LastLink links = LastLink::Refused);
// Opens the existing regular file at `path` the same way, with the access of `flags` (O_WRONLY |
// O_APPEND, say; O_CREAT is ignored; O_TRUNC empties the file once it is open and known to be the
// regular file looked at): any file of the run that is written in place (a log, a document) is
// opened here, so that no FIFO, device or link under its name is ever opened, nor emptied.
OpenedDocument open_regular_file(const std::string& path, int flags, LastLink links = LastLink::Refused);
// The same for `path` relative to the folder open on `folder` (AT_FDCWD: the working folder).
OpenedDocument open_regular_file_at(int folder, const std::string& path, int flags, LastLink links = LastLink::Refused);
// open_document of the file `name` (one name) in the folder open on `folder`, never a link.
OpenedDocument open_document_at(int folder, const std::string& name);

// What a file of mode `mode` is, for a reason: "a symbolic link", "a FIFO", "a folder", ...
std::string_view file_kind_text(mode_t mode);
// What a file is that was put in the place of the one looked at before it was opened.
std::string_view replaced_file_kind();

// True when a read or open that failed with EINTR ends the reading: a signal that ends the run
// was recorded or came late. Any other interruption is resumed.
bool interrupted_for_good(int error_number);

// What is left to read of `fd` into `content`, as read_file_bounded reads it.
BoundedRead read_descriptor_bounded(int fd, std::string& content, int& error_number,
                                    std::uint64_t limit = kMaxDocumentBytes);

// The whole file behind `path` (opened by open_document) into `content`, stopping as soon as more
// than `limit` bytes have been read.
BoundedRead read_file_bounded(const std::string& path, std::string& content, int& error_number,
                              std::uint64_t limit = kMaxDocumentBytes, LastLink links = LastLink::Refused);

// The first line of the file behind `path` (opened by open_document), without its line feed and
// at most `limit` bytes of it; "" when the file cannot be read.
std::string read_first_line(const std::string& path, std::size_t limit, LastLink links = LastLink::Refused);

// The log line of a document that open_document did not read because of what it is:
// "<name> is not read: it is a FIFO, not a regular file".
std::string document_not_regular_text(std::string_view name, std::string_view kind);
// The log line of a document whose reading a signal ended: "<name> is not read: the run is ending".
std::string document_interrupted_text(std::string_view name);

// Why open_document gave no file, for a log line or an error text, with the path written escaped:
// the two texts above, or "<path>: <the system's error text>". Empty when the file was opened.
std::string document_refusal_text(std::string_view path, const OpenedDocument& opened);
// Why a bounded read of `path` gave no content, the same way: over the limit, not a regular file,
// ended by a signal, or the system's error text. Empty for BoundedRead::Ok.
std::string read_refusal_text(std::string_view path, BoundedRead result, int error_number);

// The log line of a document that is over the limit: "<name> is larger than 128 MiB".
std::string document_too_large_text(std::string_view name, std::uint64_t limit = kMaxDocumentBytes);

// At most kMaxLoggedDocumentBytes of `text` (cut at a character boundary), followed by a note
// of how many bytes were left out when it is longer. `whole_size` is the size of the whole
// document when `text` is only its beginning.
std::string document_log_excerpt(std::string_view text, std::size_t whole_size = 0);
// document_log_excerpt of a document of the package or of a plug-in, as a log shows it: its lines
// kept, every other control and every byte that is not UTF-8 escaped (escape_control_bytes_keeping_lines).
ConsoleText document_log_text(std::string_view text, std::size_t whole_size = 0);

}  // namespace vk
