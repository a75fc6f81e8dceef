#include "entry_failure.h"

#include "compression_method.h"
#include "vk_common_utility/text/package_text.h"

namespace vk::detail {
namespace {

EntryFault reading_fault(EntryFault fault, const CentralEntry& record) {
    if (fault != EntryFault::Damaged) return fault;
    if (record.encrypted) return EntryFault::Encrypted;
    if (!is_readable_method(record.method)) return EntryFault::UnsupportedMethod;
    return fault;
}

}  // namespace

ExtractFailure failure_of(const std::string& name, const CentralEntry& record, EntryFault fault) {
    ExtractFailure failure;
    failure.entry = PackageText(name);
    failure.fault = reading_fault(fault, record);
    failure.method = record.method;
    return failure;
}

}  // namespace vk::detail
