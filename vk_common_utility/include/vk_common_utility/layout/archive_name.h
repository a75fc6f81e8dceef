// The names that a package's archive carries: every reader of a ZIP archive (the package itself,
// unzip, python's zipfile, 7-Zip) must come to the same name, and the package must be able to
// extract it as it is. The package builder refuses a name that breaks these rules, and the
// package refuses an archive that holds one.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// Why readers of the archive would not take a name recorded as `bytes` alike, whatever its
// encoding: a NUL byte, at which some cut it, or a backslash, which some take for a folder
// separator and others for a part of the name. "" when neither is there.
std::string archive_name_byte_fault(std::string_view bytes);

// Why an archive cannot carry the entry name `name` (in UTF-8, as it is listed and extracted):
// the faults of its bytes above, or a name that is empty or not valid UTF-8. "" when it can.
// The text completes a sentence that begins with the name ("... is not valid UTF-8").
std::string archive_name_fault(std::string_view name);

}  // namespace vk
