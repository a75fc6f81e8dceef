/*
 * Checks an archive entry name for bytes that readers of the archive split or cut in different
 * ways, then for emptiness or invalid UTF-8. It returns the text of the first fault found, or an
 * empty string when there is none.
 */
#include "vk_common_utility/layout/archive_name.h"

#include "vk_common_utility/text/text.h"

namespace vk {

std::string archive_name_byte_fault(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return "holds a NUL byte, at which readers of the archive cut it";
    if (bytes.find('\\') != std::string_view::npos) {
        return "holds a backslash, which some readers of the archive take for a folder separator and others for a "
               "part of the name";
    }
    return "";
}

std::string archive_name_fault(std::string_view name) {
    std::string fault = archive_name_byte_fault(name);
    // Byte faults are checked first, so a name holding a NUL reports the NUL and not the UTF-8
    // fault.
    if (fault.empty() && (name.empty() || !is_valid_utf8(name))) fault = "is empty or not valid UTF-8";
    return fault;
}

}  // namespace vk
