// Update-permission flags of the process, set from QBXCtrl.xml, and why the last collection
// did not read that file.
#pragma once

#include <string>

namespace pmdc {

extern std::string g_outcome;
// ALLOW_UPDATES in bit 0, ALLOW_BIOS_UPDATE in bit 1, ALLOW_HAVRIK_UPDATE in bit 2,
// ALLOW_TS_UPDATE in bit 3.
int PMAllowFlagBits();

}  // namespace pmdc
