#include "copy_mark.h"

#include <sys/xattr.h>

#include <array>
#include <string_view>

namespace vk::detail {
namespace {

constexpr char kCopyMarkName[] = "trusted.orvane.updatepackage.log_copy";
constexpr std::string_view kCopyMarkValue = "package log copy";

}  // namespace

bool mark_as_copy(int fd) {
    return ::fsetxattr(fd, kCopyMarkName, kCopyMarkValue.data(), kCopyMarkValue.size(), 0) == 0;
}

bool marked_as_copy(int fd) {
    // One byte more than the mark: a longer value is no mark of ours.
    std::array<char, kCopyMarkValue.size() + 1> value{};
    const ssize_t got = ::fgetxattr(fd, kCopyMarkName, value.data(), value.size());
    return got == static_cast<ssize_t>(kCopyMarkValue.size()) &&
           std::string_view(value.data(), kCopyMarkValue.size()) == kCopyMarkValue;
}

}  // namespace vk::detail
