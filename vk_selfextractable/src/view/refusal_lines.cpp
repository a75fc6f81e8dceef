#include "view/refusal_lines.h"

namespace vk {
namespace {

constexpr char kDamaged[] = "The package is damaged or incomplete: ";
constexpr char kDownloadAgain[] = ". Download the package again.";

const char* fault_reason(ArchiveFault fault) {
    switch (fault) {
        case ArchiveFault::NoEndRecord:
            return "the end of its archive is missing (the download was cut short, or the file carries no archive)";
        case ArchiveFault::Empty: return "its archive holds no files";
        case ArchiveFault::RecordsDisagree: return "the records of its archive contradict each other";
        case ArchiveFault::Unreadable:
        case ArchiveFault::None: break;
    }
    return "its archive cannot be read";
}

}  // namespace

std::string damaged_package_line(ArchiveFault fault) {
    return std::string(kDamaged) + fault_reason(fault) + kDownloadAgain;
}

}  // namespace vk
