#include "utility/console.h"
#include "view/dispatcher.h"

namespace vk {

// The usage text, printed unchanged (it begins with an empty line and ends with a newline).
constexpr char kUsageText[] =
    "\n"
    "Command-line options for the Update Package\n"
    "\n"
    "Usage: <package name> [options...]\n"
    "\n"
    "Options:\n"
    "\n"
    "-h,--help     : Display command-line usage help\n"
    "-c            : Determine if the update can be applied to the system (1)\n"
    "-f            : Force a downgrade to an older version. (1)(2)\n"
    "-q            : Execute the update package silently without user intervention\n"
    "-r            : Reboot if necessary after the update (2)\n"
    "-x            : Uninstalls the software from the system.(8)\n"
    "-v,--version  : Display version information\n"
    "--list        : Display contents of package (3)\n"
    "--installpath=<path>    : Install the update package in the specified path only if options (2) and (8)  are "
    "supported.\n"
    "--extract <path> : Extract files to specified path (3)(4)\n"
    "-qi, --queryinventory   : Inventory if selective update is supported. (2) (5)\n"
    "-su=<device list> or --selectiveupdate=<device list>    :  give the list of devices to update.(2) (6) (7)\n"
    "--bmcpath=<value>       : Chooses Inventory/Update path (value specified will be : ipmi - use KCS path or "
    "usbnic - use OS-BMC passthrough)\n"
    "--invtimeout=<time in seconds>   : Resets the default value\u2014lower inventory timeout\u2014in the QBX.\n"
    "--updtimeout=<time in seconds>   : Resets the default value\u2014lower update timeout\u2014in the QBX.\n"
    "--stoponfailure : QBX exits if either of PreInstall or PostInstall fails.\n"
    "\n"
    "(1) Can NOT use -f with the -c option\n"
    "(2) Only takes effect if used with -q\n"
    "(3) Can be used only before extracting the package\n"
    "(4) Can NOT use --extract with any other option\n"
    "(5) Can use only with -q option. Can NOT be used with -f, -c, -h, -r, -v, --list, --extract, -su\n"
    "(6) Can NOT be used with -c, -h, -v, --list, --extract, -qi\n"
    "(7) Device list should not contain any space.\n"
    "(8) Only Application/Driver QBX supports.\n";

const char* usage_text() { return kUsageText; }

void print_usage() { print_line(kUsageText); }

}  // namespace vk
