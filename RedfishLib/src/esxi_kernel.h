// Whether the host runs the ESXi VMkernel, and the name of the USB network interface there.
#pragma once

#include <string>

// Decided on the first call and kept for the process.
bool IsESXiKernel();
// "havrik", or "vmk1" on ESXi.
std::string GetInterfaceName();

// Tests only: the system name the first call sees instead of uname's ("" restores uname).
void SetKernelNameForTests(const std::string& name);
