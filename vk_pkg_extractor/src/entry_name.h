// The name of an entry of the central directory: in UTF-8, as it is listed, looked up and
// extracted; and as the archive library reads the same record, which the library's own entry
// must agree with.
#pragma once

#include <string>
#include <string_view>

#include "central_directory.h"

namespace vk::detail {

bool is_ascii(std::string_view text);

// Whether the recorded name reads as it stands: ASCII, or flagged as UTF-8. Any other name is in
// a legacy code page, for which alone a Unicode Path field is needed.
bool recorded_name_is_readable(const CentralEntry& entry);

// The entry's name in UTF-8: the Unicode Path field's name when the recorded name is in a legacy
// code page and the field gives it (see names_recorded_name); otherwise the recorded bytes, read
// as CP437 when they are neither flagged as UTF-8 nor valid UTF-8. A flagged name or a field's
// name that is not valid UTF-8 stays as it is: such a name cannot be read.
std::string utf8_entry_name(const CentralEntry& entry);

// The name that the archive library takes from the record, before it cuts it at a NUL byte,
// and whether it reads it as UTF-8 (which it cannot convert, in a process that selects no
// locale, when it holds anything outside ASCII).
struct ReaderName {
    std::string_view bytes;
    bool utf8 = false;
};
// The library takes the Unicode Path field's name in place of the recorded one, whatever the
// field's version, when the field's CRC is that of the name as it holds it: the recorded bytes
// up to a NUL byte. It checks nothing when it holds no name (a flagged name outside ASCII).
ReaderName reader_name_of(const CentralEntry& entry);

// Why the package cannot keep the entry under `name`, its name in UTF-8 (see utf8_entry_name):
// the name breaks a rule of archive_name_fault, or the bytes that the archive library takes for
// the name hold a NUL byte or a "\". A NUL byte in the recorded name counts also where a
// Unicode Path field gives the name: the field's CRC covers the whole recorded name, which
// readers that do not know the field cut at the NUL. "" when the name can be kept.
std::string unkept_name_fault(const CentralEntry& entry, std::string_view name);

// Why readers of the archive would not all read the entry alike by its records, whatever the
// name: a header whose extra block holds more than one field of one kind (readers take the
// first of them, or the last, or none); a name that reads as it stands (see
// recorded_name_is_readable) beside a Unicode Path field that names another, whatever the
// field's version and CRC (readers take one or the other, as each reads the field's version,
// its CRC and the flag); or an 'xl' field that gives the entry another kind than its central
// header (see unshared_kind_fault). The text completes a sentence that begins with "Entry N of
// the archive" and quotes names as they are (escape it where it is written); "" when there is
// none.
std::string unshared_record_fault(const CentralEntry& entry);

}  // namespace vk::detail
