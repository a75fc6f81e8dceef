/*
 * Keeps the package's command-line help as one fixed text and hands it out in two ways: usage_text
 * gives callers the text itself, and print_usage sends it to the console through print_line. The
 * numbers in parentheses after an option point to the numbered notes at the end of the same text,
 * so an option's limits are read from its note. A change to an option's rules means editing both
 * its own line and every note it cites, since nothing in the code ties the two together.
 */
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
    "-h,--help     : Display command-line usage help; nothing else is done, also with -q\n"
    "-c            : Determine if the update can be applied to the system (1)(11)\n"
    "-f            : Force a downgrade to an older version. (1)(2)\n"
    "-q            : Execute the update package silently without user intervention\n"
    "-r            : Reboot if necessary after the update (1)(10)\n"
    "-x            : Uninstalls the software from the system.(8)\n"
    "-v,--version  : Display version information\n"
    "--list        : Display contents of package (3); with -q the names go to the support log instead\n"
    "--installpath=<path>    : Install the application in the specified path; only application packages that name "
    "an install path support it (2)\n"
    "--extract <path> : Extract files to specified path (3)(4)\n"
    "-qi, --queryinventory   : Inventory if selective update is supported. (2) (5)\n"
    "-su=<device list> or --selectiveupdate=<device list>    :  give the list of devices to update.(2) (6) (7)\n"
    "--bmcpath=<value>       : Accepted for older scripts (ipmi or usbnic) and ignored, whatever the value; the "
    "package finds the way to the BMC itself\n"
    "--invtimeout=<time in seconds>   : Raises the inventory time-out of the package (a lower value is ignored)\n"
    "--updtimeout=<time in seconds>   : Raises the update time-out of the package (a lower value is ignored)\n"
    "--stoponfailure : Stops the update if either the PreInstall or the PostInstall step fails. Runs the update "
    "(the silent one with -q) beside any other command but -h, -v, --list or --urb included\n"
    "--urb         : Roll the device back to the firmware that the package's rollback tool keeps (9)\n"
    "-log=<file>   : Write an ASCII copy of the package log to <file>\n"
    "-ulog=<file>  : Write a Unicode copy of the package log to <file>\n"
    "\n"
    "Kept for older scripts:\n"
    "-fv,--frameworkversion  : Display the framework version\n"
    "-iv,--installerversion  : Display the installer version, which is not available here (with -q only logged)\n"
    "--passthrough=<arguments> : Start the update plug-in with <arguments> in place of its own; with -c, the "
    "inventory plug-in, and nothing more is done\n"
    "-l=<file>, -u=<file>    : The same as -log= and -ulog=\n"
    "-installpath=<path>     : The same as --installpath=\n"
    "-i, -fi, -factoryinstall, -debuginv, -xml=<file>, -drivers=<path> : Accepted and ignored\n"
    "\n"
    "(1) Can NOT use -f or -r with the -c option\n"
    "(2) Only with -q: refused without it\n"
    "(3) Can be used only before extracting the package\n"
    "(4) Can NOT use --extract with any other option\n"
    "(5) Can NOT be used with -f, -h, -r, -v, --list, --extract, -su, --installpath\n"
    "(6) Can NOT be used with -h, -v, --list, --extract, -qi, --installpath\n"
    "(7) Device list should not contain any space.\n"
    "(8) Only application and driver packages support it.\n"
    "(9) Only where the package supports rollback; otherwise nothing is done.\n"
    "(10) Takes effect only with -q: without -q it is accepted and does nothing (the update asks whether to "
    "reboot)\n"
    "(11) Checks only an update: with --list, -v, -fv, -iv or --urb that command runs and nothing is checked\n";

// The pointer is to a constant array with static storage, so it stays valid for the whole run and
// must not be freed or written through. Callers get exactly the bytes that print_usage prints, the
// leading empty line and the trailing newline included.
const char* usage_text() { return kUsageText; }

// Prints the same array that usage_text returns, so the help shown on the console and any text
// built from usage_text cannot drift apart.
void print_usage() { print_line(kUsageText); }

}  // namespace vk
