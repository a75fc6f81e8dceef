// The read of a value from physical memory ("/dev/mem"). It has a file of its own: unit tests
// and fuzz targets, which run on the build host, link an offline stand-in in its place
// (tests/ipmi_offline), so that none of them maps the host's memory.
#include <fcntl.h>

#include <cstring>
#include <memory>

#include "memory_mapping.h"
#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"
#include "vk_common_utility/files/unique_fd.h"

#define LOG(text) VK_BASE_LOG(text)

namespace {

const char* const kPhysicalMemory = "/dev/mem";

}  // namespace

bool GetValueByOffset(std::uint64_t address, std::uint32_t length, std::uint8_t* out) {
    using vk::baseutils::MemoryMapping;
    LOG("GetValueByOffset(): Inside GetValueByOffset");
    vk::UniqueFd fd(::open(kPhysicalMemory, O_RDONLY | O_CLOEXEC));
    if (fd.get() <= 0 || out == nullptr) return false;
    std::uint32_t page = vk::baseutils::page_size();
    std::uint64_t in_page = address % page;
    std::unique_ptr<MemoryMapping> mapping = MemoryMapping::Create(fd.get(), address - in_page, page, false);
    if (!mapping) {
        LOG("GetValueByOffset(): Unable to map requested Address range");
        return false;
    }
    if (in_page + length > page) {
        LOG("GetValueByOffset(): Invalid offset requested");
        return false;
    }
    std::memcpy(out, mapping->data() + in_page, length);
    LOG("GetValueByOffset(): Exiting GetValueByOffset()");
    return true;
}
