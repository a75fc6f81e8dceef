/*
 * Builds the sandbox's SECUPD disk. It writes a FAT16 image and, when a control file is given,
 * puts it into the folder tree the fake mount will bind. It registers the SCSI table with the
 * image path filled in, then queues a pre-script that overlays system folders and writes fake
 * mount, umount and udevadm commands. A post-script lists the udev rule folders into rules.after
 * once the run ends.
 */
#include "secupd_fixture.h"

#include <filesystem>

#include "fat_image.h"

namespace pmdc_test {

using vk::test::Sandbox;
using vk::test::write_text;

void AddSecupdDisk(Sandbox& sandbox, const std::string& control_file, const std::string& scsi) {
    const auto work = sandbox.work();
    const auto image = work / "secupd.img";
    pmdc_test::WriteFile(image.string(), pmdc_test::BuildFatImage(pmdc_test::Fat16Spec()));
    if (!control_file.empty()) write_text(work / "disk" / "qbx" / "QBXCtrl.xml", control_file);
    // This runs after write_text, so the disk folder exists even when control_file is empty and no
    // qbx folder is written.
    std::filesystem::create_directories(work / "disk");
    std::string table = scsi;
    // Replaces each IMAGE with the image path; the default table line "sd /dev/sdb IMAGE 1 0 0 0"
    // comes to name work/secupd.img.
    for (std::size_t at; (at = table.find("IMAGE")) != std::string::npos;) table.replace(at, 5, image.string());
    sandbox.scsi_disks(table);
    // The tree is pasted into the script between single quotes. In the script, $f expands when the
    // fakes are written, while an escaped dollar stays literal, so arguments and return codes are
    // read only when a fake runs. The overlay helper names its upper and work folders by turning
    // slashes into underscores, so /usr/sbin uses /mnt/ov_usr_sbin. The fake umount deletes the
    // control file when drop-file exists.
    const std::string tree = (work / "disk").string();
    // mount binds the fixture tree on the mount point (or fails while mount.fail exists);
    // umount undoes it; udevadm copies the rule files it finds; all record their calls.
    sandbox.pre(
        "f=$VK_SANDBOX_WORK/fakes\n"
        "overlay() { n=$(echo \"$1\" | tr / _); mkdir -p /mnt/ov$n/u /mnt/ov$n/w; "
        "mount -t overlay ov -o lowerdir=$1,upperdir=/mnt/ov$n/u,workdir=/mnt/ov$n/w $1; }\n"
        "overlay /etc; overlay /usr/sbin; overlay /usr/lib/udev; overlay /run\n"
        "mkdir -p /etc/udev/rules.d /run/udev/rules.d\n"
        "cat > $f/mount <<EOF\n#!/bin/sh\nprintf '%s\\n' \"\\$*\" >> $f/mount.calls\n"
        "[ -e $f/mount.fail ] && exit 32\nfor a; do last=\\$a; done\n"
        "exec /usr/bin/mount --bind '" +
        tree +
        "' \"\\$last\"\nEOF\n"
        "cat > $f/umount <<EOF\n#!/bin/sh\nprintf '%s\\n' \"\\$*\" >> $f/umount.calls\n"
        "/usr/bin/umount \"\\$1\"; rc=\\$?\n"
        "[ -e $f/drop-file ] && rm -f '" +
        tree +
        "/qbx/QBXCtrl.xml'\nexit \\$rc\nEOF\n"
        "cat > /usr/sbin/udevadm <<EOF\n#!/bin/sh\nprintf '%s\\n' \"\\$*\" >> $f/udevadm.calls\n"
        "for d in /etc/udev/rules.d /lib/udev/rules.d /run/udev/rules.d; do "
        "ls \\$d >> $f/udevadm.seen; done\n"
        "r=/etc/udev/rules.d/00-secupd-orvane.rules; [ -f \\$r ] && cat \\$r > $f/00.rules\n"
        "r=/run/udev/rules.d/98-secupdusb.rules; [ -f \\$r ] && cat \\$r > $f/98.rules\nexit 0\nEOF\n"
        "chmod 755 $f/mount $f/umount /usr/sbin/udevadm");
    // This runs after the code under test, so tests can check which rule files were left behind.
    sandbox.post("ls /etc/udev/rules.d /lib/udev/rules.d /run/udev/rules.d > $VK_SANDBOX_WORK/rules.after");
}

}  // namespace pmdc_test
