// Construction of the controller record: the package description and KEVInfo.txt read out
// of the archive appended to the running package file.
#pragma once

#include "controller/controller.h"

namespace vk {

// Never fails: what cannot be read stays empty or default.
SelfExtractableController parse_package_xml();

}  // namespace vk
