// The BMC's SECUPD disk in the sandbox: a FAT image the shim shows as a SCSI disk, a folder
// tree the fake mount binds on the mount point, and fakes of mount, umount and udevadm on
// overlays of /etc, /usr/sbin, /usr/lib/udev and /run (nothing is created on the host).
#pragma once

#include <string>

#include "sandbox/sandbox.h"

namespace pmdc_test {

// `control_file` becomes qbx/QBXCtrl.xml on the disk ("" leaves the disk without a qbx
// folder). In `scsi`, IMAGE stands for the FAT image.
void AddSecupdDisk(vk::test::Sandbox& sandbox, const std::string& control_file,
                   const std::string& scsi = "sd /dev/sdb IMAGE 1 0 0 0\n");

}  // namespace pmdc_test
