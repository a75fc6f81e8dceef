// Files that the library takes from its working folder: the timing file "RVKIPMIConfig.xml"
// and the debug-log switch "qbxdebuglog". The program that starts the library works in a
// folder of its own that no user can write ("/", then its extraction folder), never in the
// folder it was started from, so what stands there was put by that program. Still only a
// regular file is honoured: a link or anything else (a FIFO, whose open would wait) is ignored,
// and said so once: in the library's log and to the library's user (TakeIgnoredFileNoticeText).
#pragma once

#include <optional>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace rvkipmi {

enum class FolderFile { Missing, Trusted, Ignored };

// What the library makes of `name` in the working folder (the link itself is looked at).
FolderFile InspectFolderFile(const std::string& name);

// Opens `name` of the working folder for reading when it is trusted; an invalid descriptor
// otherwise (a file that is there but ignored sets `ignored`).
vk::UniqueFd OpenTrustedFolderFile(const std::string& name, bool& ignored);

// Writes the notices of ignored files that the library's log has not received yet; called
// once the log is open. A notice is given once per file and folder in a process.
void WriteIgnoredFileNotices();

// The oldest notice that the library's user has not taken yet, whole: it names a path, which may
// hold any byte but NUL, a line feed too.
std::optional<std::string> TakeIgnoredFileNoticeText();

}  // namespace rvkipmi
