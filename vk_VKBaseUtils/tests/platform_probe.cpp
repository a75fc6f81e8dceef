// Test driver: runs the platform facade's Krix and USB-storage operations and prints their
// answers, one per line.
//   platform_probe krix-cycle        install, install, uninstall, uninstall
//   platform_probe uninstall-first   uninstall, install, uninstall
//   platform_probe usb               check, check, unload, check
#include <cstdio>
#include <string>

#include "vk_VKBaseUtils/PlatformImpl.h"

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "krix-cycle") {
        std::printf("install=%d\n", PlatformInstallKrix());
        std::printf("install=%d\n", PlatformInstallKrix());
        std::printf("uninstall=%d\n", PlatformUninstallKrix());
        std::printf("uninstall=%d\n", PlatformUninstallKrix());
        return 0;
    }
    if (command == "uninstall-first") {
        std::printf("uninstall=%d\n", PlatformUninstallKrix());
        std::printf("install=%d\n", PlatformInstallKrix());
        std::printf("uninstall=%d\n", PlatformUninstallKrix());
        return 0;
    }
    if (command == "usb") {
        std::printf("blocklisted=%d\n", PlatformIsUSBBlocklisted() ? 1 : 0);
        std::printf("blocklisted=%d\n", PlatformIsUSBBlocklisted() ? 1 : 0);
        PlatformUnloadUSB();
        std::printf("blocklisted=%d\n", PlatformIsUSBBlocklisted() ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: platform_probe krix-cycle|uninstall-first|usb\n");
    return 2;
}
