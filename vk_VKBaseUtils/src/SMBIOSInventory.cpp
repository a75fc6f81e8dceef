// CSMBIOSInventory: table acquisition, structure queries, system identity, platform
// classification and OEM data.
#include "vk_VKBaseUtils/SMBIOSInventory.h"

#include <cpuid.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "memory_mapping.h"
#include "smbios_table.h"
#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/PlatformImpl.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace {

using vk::UniqueFd;
using vk::baseutils::MemoryMapping;
using vk::smbios::Structure;

// The firmware's entry point and table as files; reading them needs no access to physical memory,
// so FetchRawBIOSTableLinux tries them first.
const char* const kEntryPointFile = "/sys/firmware/dmi/tables/smbios_entry_point";
const char* const kTableFile = "/sys/firmware/dmi/tables/DMI";
// Fallback sources, tried in this order after the files.
const char* const kPhysicalMemory = "/dev/mem";
const char* const kEsxiSmbiosDevice = "/dev/char/mem/smbios";

// The scan covers FFFFh bytes from F0000h, the legacy BIOS segment where a 32-bit entry point
// lies.
constexpr std::uint64_t kBiosSegmentStart = 0xF0000;
constexpr std::size_t kBiosSegmentLength = 0xFFFF;
// The anchor is compared at every 8th byte from the start of the segment.
constexpr std::size_t kAnchorStep = 8;
constexpr std::array<std::uint8_t, 4> kAnchor = {'_', 'S', 'M', '_'};
constexpr std::array<std::uint8_t, 5> kIntermediateAnchor = {'_', 'D', 'M', 'I', '_'};
// Offsets in the 32-bit "_SM_" entry point: its length byte, the "_DMI_" area and its 16 bytes,
// the table's length word and its 32-bit physical address.
constexpr std::size_t kLengthOffset = 0x05;
constexpr std::size_t kIntermediateOffset = 0x10;
constexpr std::size_t kIntermediateLength = 16;
constexpr std::size_t kTableLengthOffset = 0x16;
constexpr std::size_t kTableAddressOffset = 0x18;
constexpr std::size_t kEntryPointFieldsEnd = 0x1C;  // the table address ends here
// ValidateEntryPointBuffer copies at most this many bytes into a zeroed area, so the "_DMI_" check
// at 10h–1Fh reads zeros instead of going past a short buffer.
constexpr std::size_t kEntryPointWorkArea = 36;
// Bytes read from the ESXi device; enough to hold the table length at 16h–17h.
constexpr std::size_t kEsxiEntryPointRead = 31;

// Fixed physical addresses read by GetSystemIdFromMemory; an ID byte of FEh, here or at offset 06h
// of structure 208, means the ID is a 16-bit word instead.
constexpr std::uint64_t kSystemIdByteAddress = 0xFE845;
constexpr std::uint64_t kSystemIdWordAddress = 0xFE840;
constexpr std::uint8_t kTwoByteSystemIdMarker = 0xFE;

// Types 0, 1, 3 and 11 are the standard BIOS, system, enclosure and OEM-strings structures; 208
// and D4h are OEM types whose layout only this file's readers define.
constexpr std::int32_t kTypeBios = 0;
constexpr std::int32_t kTypeSystem = 1;
constexpr std::int32_t kTypeEnclosure = 3;
constexpr std::int32_t kTypeOemStrings = 11;
constexpr std::int32_t kTypeOemRevision = 208;
constexpr std::int32_t kTypeTokens = 0xD4;
// Offsets inside structures: chassis type byte of type 3, string count of type 11, ID byte and ID
// word of type 208.
constexpr std::int64_t kEnclosureTypeOffset = 0x05;
constexpr std::int64_t kOemCountOffset = 0x04;
constexpr std::int32_t kSystemIdByteOffset = 0x06;
constexpr std::int32_t kSystemIdWordOffset = 0x08;
// D4h structures hold 5-byte token entries from 0Ch on, each starting with a little-endian 16-bit
// id; an id of FFFFh ends the list. At most 16 such structures are searched.
constexpr std::size_t kFirstTokenOffset = 0x0C;
constexpr std::size_t kTokenEntryLength = 5;
constexpr std::uint16_t kTokenListEnd = 0xFFFF;
constexpr std::int32_t kMaxTokenStructures = 16;
constexpr std::uint16_t kCmosEqEfiVarToken = 0x005C;
// Bit 7 of the SMBIOS chassis type is the lock flag, so only the low 7 bits are compared.
constexpr std::uint8_t kChassisTypeMask = 0x7F;
constexpr std::uint8_t kChassisOther = 0x01;
constexpr std::uint8_t kChassisDesktop = 0x03;
// Hypervisors set bit 31 of ECX in CPUID leaf 1.
constexpr unsigned kHypervisorBit = 31;

const char* const kOrvaneSystem = "Orvane System";
// getNVMERAIDMode reports RAID mode when this text appears anywhere in an OEM string.
const char* const kNvmeRaidMarker = "26[1]";
// Lowercase substrings, matched against the lowercased names, so "VMware, Inc." matches "vmware".
const char* const kVirtualManufacturers[] = {
    "microsoft corporation", "vmware", "qemu", "xen", "innotek", "parallels", "amazon ec2"};
const char* const kVirtualProducts[] = {"virtual machine", "vmware", "virtualbox", "hvm domu", "kvm"};

#define LOG(text) VK_BASE_LOG(text)

// Little-endian reads done byte by byte, so alignment and host byte order don't matter; e.g. bytes
// 34h 12h give 1234h.
std::uint16_t read_le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }
std::uint32_t read_le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::unique_ptr<char[]> text_block(const char* bytes, std::size_t length) {
    // make_unique zero-fills the extra byte, so the copy always ends in 0; a 3-byte string gets a
    // 4-byte block.
    auto block = std::make_unique<char[]>(length + 1);
    std::memcpy(block.get(), bytes, length);
    return block;
}

// The instance-th structure of `type`, with the walk's log lines.
std::optional<Structure> find_structure(const std::uint8_t* table, std::uint32_t table_length, std::int32_t type,
                                        std::int32_t instance) {
    LOG("getSMBIOSStruct:Entered getSMBIOSStruct");
    LOG(fmt::format("Searching for SMBIOS structure: {:x}", type));
    if (table == nullptr) {
        LOG("getSMBIOSStruct: BIOS Tables not initialized.");
        return std::nullopt;
    }
    try {
        vk::smbios::Walker walker(std::span<const std::uint8_t>(table, table_length), true);
        // Structures are visited in table order, and the counter counts only those of the
        // requested type from 0; e.g. with the type at walk positions 3, 5 and 9, instance 1 is
        // the one at position 5.
        std::int32_t counter = 0;
        while (std::optional<Structure> structure = walker.next()) {
            if (structure->type != type) continue;
            LOG("getSMBIOSStruct:Requested structure found");
            if (counter == instance) {
                LOG("getSMBIOSStruct:Requested Instance number of the structure found");
                return structure;
            }
            ++counter;
        }
    } catch (const std::bad_alloc&) {
        LOG("getSMBIOSStruct:Exception occurred");
    }
    LOG("getSMBIOSStruct:Exiting getSMBIOSStruct");
    return std::nullopt;
}

// The whole file of the system (a link in its last name followed), read as a document: opened
// only when it is a regular file, and within the document limit.
template <typename Buffer>
bool read_whole_file(const std::string& path, Buffer& buffer, std::size_t& size) {
    using Byte = typename Buffer::element_type;
    // Outputs are cleared first, so a failed read leaves a null buffer and a size of 0.
    buffer.reset();
    size = 0;
    std::string content;
    int error_number = 0;
    // Reads at most vk::kMaxDocumentBytes; a larger file or a non-regular one counts as a failure.
    const vk::BoundedRead result =
        vk::read_file_bounded(path, content, error_number, vk::kMaxDocumentBytes, vk::LastLink::Followed);
    if (result != vk::BoundedRead::Ok) {
        // A table the firmware does not offer is no fault of its own.
        if (error_number != ENOENT) {
            LOG(fmt::format("read_whole_file: {}", vk::read_refusal_text(path, result, error_number)));
        }
        return false;
    }
    auto bytes = std::make_unique<Byte[]>(content.size());
    // Byte is char or uint8_t, and copying through a char pointer is allowed for either.
    std::copy(content.begin(), content.end(), reinterpret_cast<char*>(bytes.get()));
    buffer = std::move(bytes);
    size = content.size();
    return true;
}

}  // namespace

// The two overloads differ only in the element type of the buffer.
bool ReadFileToBuffer(const std::string& path, std::unique_ptr<std::uint8_t[]>& buffer, std::size_t& size) {
    return read_whole_file(path, buffer, size);
}

bool ReadFileToBuffer(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size) {
    return read_whole_file(path, buffer, size);
}

bool ValidateEntryPointBuffer(const std::uint8_t* buffer, std::size_t size) {
    // The sum of all bytes mod 256 must be 0; only a buffer that begins with "_SM_" also has its
    // "_DMI_" area at 10h checked, any other anchor passes on the sum alone. Null or fewer than 4
    // bytes fails.
    if (buffer == nullptr || size < kAnchor.size()) return false;
    if (vk::smbios::byte_sum({buffer, size}) != 0) {
        LOG("Entry point buffer checksum validation failed.");
        return false;
    }
    if (!std::equal(kAnchor.begin(), kAnchor.end(), buffer)) return true;
    std::array<std::uint8_t, kEntryPointWorkArea> work{};
    // A "_SM_" buffer shorter than 36 bytes leaves zeros in the rest, so it fails the "_DMI_"
    // match instead of being read past its end.
    std::copy_n(buffer, std::min(size, work.size()), work.begin());
    return ValidateIntermediateAnchor(work.data() + kIntermediateOffset);
}

bool ValidateIntermediateAnchor(const std::uint8_t* area) {
    // Both checks run and each failure is logged, so one call may log twice; true only when both
    // pass. area must hold at least 16 readable bytes.
    bool result = true;
    if (!std::equal(kIntermediateAnchor.begin(), kIntermediateAnchor.end(), area)) {
        LOG("Failed to find intermediate anchor string as _DMI_");
        result = false;
    }
    if (vk::smbios::byte_sum({area, kIntermediateLength}) != 0) {
        LOG("Entry point buffer checksum validation failed.");
        result = false;
    }
    return result;
}

bool IsOrvaneSystem(const std::string& text) {
    LOG("Entered IsOrvaneSystem");
    // Exact, case-sensitive match; GetSystemID applies it to OEM string 1.
    return text == kOrvaneSystem;
}

CSMBIOSInventory::CSMBIOSInventory() {
    // The logger is process-wide, so every object that sees the switch file opens the same log,
    // and Open leaves an already open log untouched.
    if (PlatformIsFileExists(DEBUG_SWITCH_FILE)) CBaseLogger::GetInstance().Open(BASEUTILS_LOG_FILE);
}

// Releases the buffer or the mapping; the log stays open until Terminate.
CSMBIOSInventory::~CSMBIOSInventory() { FreeRawBIOSTable(); }

bool CSMBIOSInventory::Init() {
    // Any table already held is dropped, so a second Init reloads from the sources.
    if (table_ != nullptr) FreeRawBIOSTable();
    return FetchRawBIOSTable();
}

bool CSMBIOSInventory::FetchRawBIOSTable() {
    LOG("Entered FetchRawBIOSTable");
    bool result = FetchRawBIOSTableLinux();
    LOG("Exiting FetchRawBIOSTable");
    return result;
}

bool CSMBIOSInventory::FetchRawBIOSTableLinux() {
    try {
        LOG("Entered FetchRawBIOSTableLinux");
        // Source order: sysfs files, then /dev/mem, then the ESXi device; the first of the two
        // devices that opens decides, so a /dev/mem without an entry point does not fall through
        // to the ESXi device.
        if (FetchRawBIOSTableLinuxFromDMI()) return true;
        UniqueFd memory(::open(kPhysicalMemory, O_RDONLY | O_CLOEXEC));
        if (memory.get() > 0) return FetchFromPhysicalMemory(memory.get());
        UniqueFd device(::open(kEsxiSmbiosDevice, O_RDONLY | O_CLOEXEC));
        if (device.get() <= 0) return false;
        return FetchFromEsxiDevice(device.get());
    } catch (const std::bad_alloc&) {
        LOG("Exception occured");
        return false;
    }
}

bool CSMBIOSInventory::FetchRawBIOSTableLinuxFromDMI() {
    LOG("Entered FetchRawBIOSTableLinuxFromDMI");
    bool result = false;
    std::unique_ptr<std::uint8_t[]> entry_point;
    std::size_t entry_point_size = 0;
    // The entry point is read only to validate it and is freed at once; the table file becomes the
    // owned buffer.
    if (ReadFileToBuffer(kEntryPointFile, entry_point, entry_point_size)) {
        bool valid = ValidateEntryPointBuffer(entry_point.get(), entry_point_size);
        entry_point.reset();
        std::unique_ptr<std::uint8_t[]> table;
        std::size_t table_size = 0;
        // table_length_ is 32 bits wide, so a larger table is refused.
        if (valid && ReadFileToBuffer(kTableFile, table, table_size) &&
            table_size <= std::numeric_limits<std::uint32_t>::max()) {
            buffer_ = std::move(table);
            table_ = buffer_.get();
            table_length_ = static_cast<std::uint32_t>(table_size);
            result = true;
        }
    }
    LOG("Exiting FetchRawBIOSTableLinuxFromDMI");
    return result;
}

bool CSMBIOSInventory::FetchFromPhysicalMemory(int fd) {
    LOG("Found Linux System");
    std::uint32_t page = vk::baseutils::page_size();
    // mmap needs a page-aligned start, so the mapping begins at the page holding F0000h and
    // page_offset steps back into it; with 4096-byte pages F0000h is aligned and page_offset is 0.
    std::uint64_t page_offset = kBiosSegmentStart % page;
    std::unique_ptr<MemoryMapping> segment =
        MemoryMapping::Create(fd, kBiosSegmentStart - page_offset, page_offset + kBiosSegmentLength, true);
    if (!segment) {
        LOG("Unable to map requested Address range for EPS");
        return false;
    }
    const std::uint8_t* bytes = segment->data() + page_offset;
    std::size_t anchor = kBiosSegmentLength;
    // The bound keeps every 4-byte comparison inside the FFFFh bytes.
    for (std::size_t position = 0; position + kAnchor.size() <= kBiosSegmentLength; position += kAnchorStep) {
        if (std::equal(kAnchor.begin(), kAnchor.end(), bytes + position)) {
            anchor = position;
            break;
        }
    }
    // A found position is always below kBiosSegmentLength, so this value means no anchor.
    if (anchor == kBiosSegmentLength) {
        LOG("No Entry Point Structure Found");
        return false;
    }
    LOG("Anchor String matched");
    const std::uint8_t* entry_point = bytes + anchor;
    std::size_t available = kBiosSegmentLength - anchor;
    // The fields up to 1Ch and the length the entry point claims must both fit in what remains of
    // the segment before anything is summed.
    if (available < kEntryPointFieldsEnd || entry_point[kLengthOffset] > available) {
        LOG("Entry point runs past the BIOS segment");
        return false;
    }
    if (vk::smbios::byte_sum({entry_point, entry_point[kLengthOffset]}) != 0) {
        LOG("Checksum Failure");
        return false;
    }
    std::uint16_t length = read_le16(entry_point + kTableLengthOffset);
    std::uint32_t address = read_le32(entry_point + kTableAddressOffset);
    // Length and address are already copied out, so the segment mapping can go before the table is
    // mapped.
    segment.reset();
    // E.g. a table at 000F1234h with 4096-byte pages gives in_page 234h: the mapping starts at
    // F1000h, spans length+234h bytes, and table_ points 234h bytes into it.
    std::uint64_t in_page = address % page;
    std::unique_ptr<MemoryMapping> table = MemoryMapping::Create(fd, address - in_page, length + in_page, true);
    if (!table) {
        LOG("Unable to map requested Address range for SMBIOS Tables");
        return false;
    }
    table_ = table->data() + in_page;
    table_length_ = length;
    // table_ points into the mapping that mapping_ owns and is valid only while it is held;
    // FreeRawBIOSTable resets both.
    mapping_ = std::move(table);
    return true;
}

bool CSMBIOSInventory::FetchFromEsxiDevice(int fd) {
    LOG("Found ESXi System");
    std::array<std::uint8_t, kEsxiEntryPointRead> entry_point{};
    // One read; a short read is accepted as long as the fields used below are in it.
    ssize_t got = ::read(fd, entry_point.data(), entry_point.size());
    if (got <= 0) {
        LOG("Unable to read from table");
        return false;
    }
    std::size_t read_bytes = static_cast<std::size_t>(got);
    if (read_bytes < kAnchor.size() || !std::equal(kAnchor.begin(), kAnchor.end(), entry_point.begin())) {
        LOG("Anchor String didn't match");
        return false;
    }
    LOG("Anchor String matched");
    // The checksum covers the entry point's own length, capped at the bytes read; e.g. a 1Fh-byte
    // entry read whole sums all 31 bytes.
    std::uint8_t entry_length = read_bytes > kLengthOffset ? entry_point[kLengthOffset] : 0;
    if (vk::smbios::byte_sum({entry_point.data(), std::min<std::size_t>(entry_length, read_bytes)}) != 0) {
        LOG("Checksum Failure");
        return false;
    }
    if (read_bytes < kTableLengthOffset + 2) {
        LOG("Unable to read from table");
        return false;
    }
    std::uint16_t length = read_le16(entry_point.data() + kTableLengthOffset);
    // Zero-filled, so any part left unread stays 0.
    auto table = std::make_unique<std::uint8_t[]>(length);
    std::size_t total = 0;
    // The table is read from just past the entry point, at device offset entry_length; short reads
    // repeat until length bytes arrive or a read returns 0 or fails. A failed seek leaves total at
    // 0.
    if (::lseek(fd, entry_length, SEEK_SET) == static_cast<off_t>(entry_length)) {
        while (total < length) {
            ssize_t chunk = ::read(fd, table.get() + total, length - total);
            if (chunk <= 0) break;
            total += static_cast<std::size_t>(chunk);
        }
    }
    // A partial table is kept, and table_length_ is the bytes actually read; e.g. length 2000h
    // with 1800h read gives table_length_ 1800h.
    if (total == 0) {
        LOG("Unable to read from table");
        return false;
    }
    buffer_ = std::move(table);
    table_ = buffer_.get();
    table_length_ = static_cast<std::uint32_t>(total);
    return true;
}

int CSMBIOSInventory::FreeRawBIOSTable() {
    LOG("Entered FreeRawBIOSTable");
    // Returns 1 in every case; without a table there is nothing to do. Only one of buffer_ and
    // mapping_ holds the table at a time.
    if (table_ == nullptr) return 1;
    if (buffer_) {
        buffer_.reset();
    } else if (mapping_) {
        // LOG builds strings that can throw, and the reset below must still run.
        try {
            LOG("Cleaning up memory of Virtual Map Address by munmap.");
        } catch (const std::bad_alloc&) {
            LOG("Bad allocation Exception occured");
        } catch (...) {
            LOG("Exception occured");
        }
        mapping_.reset();
    }
    table_ = nullptr;
    table_length_ = 0;
    LOG("Exiting FreeRawBIOSTable");
    return 1;
}

void CSMBIOSInventory::Terminate() {
    LOG("CSMBIOSInventory::Terminate() - close baseutils.log");
    // Closes the log even when another object opened it; later LOG lines are dropped until some
    // constructor opens it again.
    CBaseLogger::GetInstance().Close();
}

bool CSMBIOSInventory::LoadTableFromBuffer(const std::uint8_t* data, std::size_t size) {
    // Null data is accepted only with size 0, which loads an empty table; the old table is freed
    // only once the checks pass, so a refused call keeps it.
    if (size > std::numeric_limits<std::uint32_t>::max() || (data == nullptr && size != 0)) return false;
    FreeRawBIOSTable();
    // Size 0 still allocates, so table_ is non-null and HasTable is true for an empty table.
    buffer_ = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(buffer_.get(), data, size);
    table_ = buffer_.get();
    table_length_ = static_cast<std::uint32_t>(size);
    return true;
}

bool CSMBIOSInventory::getSMBIOSStruct(std::int32_t& length, const std::uint8_t*& structure, std::int32_t type,
                                       std::int32_t instance) {
    // structure points into the loaded table's formatted area and stays valid until the table is
    // freed or reloaded; both outputs are left untouched on failure.
    std::optional<Structure> found = find_structure(table_, table_length_, type, instance);
    if (!found) return false;
    length = static_cast<std::int32_t>(found->formatted.size());
    structure = found->formatted.data();
    return true;
}

bool CSMBIOSInventory::getDataFromTable(std::int32_t type, std::int32_t offset, std::int32_t length,
                                        std::unique_ptr<char[]>& out, std::int32_t instance) {
    LOG("Entered getDataFromTable");
    try {
        // Three modes by type: for type 11 the offset is itself the string number; for 208, length
        // raw bytes from offset are copied; for any other type, the byte at offset is the string
        // number. out is replaced only on success, and length matters only for 208.
        std::optional<Structure> structure = find_structure(table_, table_length_, type, instance);
        if (!structure) {
            LOG("Exiting getDataFromTable");
            return false;
        }
        std::optional<std::uint32_t> number;
        if (type == kTypeOemStrings) {
            LOG("OEM Structure Found");
            // E.g. GetOEMName passes offset 1, which fetches OEM string 1; a negative offset finds
            // nothing.
            if (offset >= 0) number = static_cast<std::uint32_t>(offset);
        } else if (type == kTypeOemRevision) {
            LOG("Orvane Revision Structure Found");
            // The sum is taken in 64 bits so it cannot overflow; e.g. offset 6 with length 1 needs
            // a formatted area of at least 7 bytes.
            if (offset < 0 || length < 0 ||
                static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) > structure->formatted.size()) {
                LOG("Requested data lies outside the structure");
                LOG("Exiting getDataFromTable");
                return false;
            }
            out = text_block(reinterpret_cast<const char*>(structure->formatted.data() + offset),
                             static_cast<std::size_t>(length));
            LOG(std::string("Requested Information found") + out.get());
            return true;
        } else {
            number = structure->byte_at(offset);
        }
        // Without a string number the result is "not found".
        std::optional<std::string> text = number ? structure->string_at(*number) : std::nullopt;
        if (!text) {
            LOG("Requested string is not in the structure");
            LOG("Exiting getDataFromTable");
            return false;
        }
        out = text_block(text->data(), text->size());
        LOG("Requested Data Found: " + *text);
        return true;
    } catch (const std::bad_alloc&) {
        LOG("Exception occured");
        LOG("Exiting getDataFromTable");
        return false;
    }
}

// Counts every structure of the type in the whole table; 0 also when no table is loaded.
std::uint32_t CSMBIOSInventory::GetDeviceCountMatchingStructNumber(std::uint32_t type) {
    LOG(fmt::format("Started GetDeviceCountMatchingStructNumber() with structNumber : {:x}", type));
    if (table_ == nullptr) {
        LOG("GetDeviceCountMatchingStructNumber(): BIOS Tables not initialized.");
        return 0;
    }
    std::uint32_t count = 0;
    vk::smbios::Walker walker(std::span<const std::uint8_t>(table_, table_length_), true);
    while (std::optional<Structure> structure = walker.next()) {
        if (structure->type != type) continue;
        LOG("GetDeviceCountMatchingStructNumber(): Requested structure found");
        ++count;
    }
    LOG("GetDeviceCountMatchingStructNumber(): Exiting getSMBIOSStruct");
    return count;
}

std::string CSMBIOSInventory::ReadIdentityString(const char* name, std::int32_t type, std::int32_t offset,
                                                 const char* failure) {
    LOG(std::string("Entered ") + name);
    std::unique_ptr<char[]> block;
    // Always instance 0; on failure the given message is logged and the result is empty.
    if (!getDataFromTable(type, offset, 0, block, 0)) {
        LOG(failure);
        return std::string();
    }
    // text_block ends the copy with 0, so this copies up to the first zero byte.
    std::string value = block.get();
    LOG(std::string("Exiting ") + name);
    return value;
}

// Standard SMBIOS offsets: type 0 has vendor at 04h and version at 05h; type 1 has manufacturer at
// 04h, product at 05h, serial at 07h.
std::string CSMBIOSInventory::GetBiosVersion() {
    return ReadIdentityString("GetBiosVersion", kTypeBios, 0x05, "Unable to fetch BIOS Version");
}
std::string CSMBIOSInventory::GetVendorName() {
    return ReadIdentityString("GetVendorName", kTypeBios, 0x04, "Unable to fetch Vendor Name");
}
std::string CSMBIOSInventory::GetProductName() {
    return ReadIdentityString("GetProductName", kTypeSystem, 0x05, "Unable to fetch Product Name");
}
std::string CSMBIOSInventory::GetManufacturerName() {
    return ReadIdentityString("GetManufacturerName", kTypeSystem, 0x04, "Unable to fetch Manufacturer Name");
}
std::string CSMBIOSInventory::GetSerialNumber() {
    return ReadIdentityString("GetSerialNumber", kTypeSystem, 0x07, "Unable to fetch Serial Number");
}
std::string CSMBIOSInventory::GetOEMName() {
    return ReadIdentityString("GetOEMName", kTypeOemStrings, 1, "Unable to fetch OEM Name");
}

std::string CSMBIOSInventory::GetSystemID() {
    LOG("Entered GetSystemID");
    // Only a system whose OEM string 1 is exactly "Orvane System" gets an ID; physical memory is
    // read only when structure 208 is missing.
    if (!IsOrvaneSystem(GetOEMName())) {
        LOG("Skipping SystemID on Non-Orvane System");
        return std::string();
    }
    std::unique_ptr<char[]> block;
    if (!getDataFromTable(kTypeOemRevision, kSystemIdByteOffset, 1, block, 0)) {
        LOG("Unable to fetch Data");
        return GetSystemIdFromMemory();
    }
    // The block holds length+1 bytes, so block[0] is the byte that was asked for.
    std::uint8_t id = static_cast<std::uint8_t>(block[0]);
    if (id != kTwoByteSystemIdMarker) {
        LOG("Single Byte System ID on the system");
        // E.g. a byte of 2Ah gives "0x2A".
        return fmt::format("0x{:02X}", id);
    }
    if (!getDataFromTable(kTypeOemRevision, kSystemIdWordOffset, 2, block, 0)) {
        LOG("Unable to fetch two byte System ID");
        return std::string();
    }
    // Uppercase hex in little-endian order, e.g. bytes 1Bh 0Ah give "0x0A1B"; the memory path
    // writes lowercase.
    std::string result = fmt::format("0x{:04X}", read_le16(reinterpret_cast<const std::uint8_t*>(block.get())));
    LOG("Exiting GetSystemID");
    return result;
}

std::string CSMBIOSInventory::GetSystemIdFromMemory() {
    std::uint8_t id = 0;
    if (!::GetValueByOffset(kSystemIdByteAddress, 1, &id)) {
        LOG("GetSystemIdFromMemory(): GetValueByOffset Failed");
        return std::string();
    }
    // An ID byte of 0 is treated like FEh, and both lead to the word.
    if (id != kTwoByteSystemIdMarker && id != 0) {
        std::string result = fmt::format("0x{:02x}", id);
        LOG("GetSystemIdFromMemory(): Found Single Byte system ID on the system: " + result);
        return result;
    }
    LOG("Single byte System ID value is 0xFE. Checking two byte system ID on the system");
    std::array<std::uint8_t, 2> word{};
    // A word of 0 counts as no ID, so the result is empty as when both reads fail.
    if (::GetValueByOffset(kSystemIdWordAddress, 2, word.data()) && read_le16(word.data()) != 0) {
        std::string result = fmt::format("0x{:04x}", read_le16(word.data()));
        LOG("GetSystemIdFromMemory(): Found Two Byte system ID on the system: " + result);
        return result;
    }
    LOG("GetSystemIdFromMemory(): Unable to get system ID from memory");
    return std::string();
}

bool CSMBIOSInventory::GetValueByOffset(std::uint64_t address, std::uint32_t length, std::uint8_t* out) {
    // The :: prefix picks the free function over this member.
    return ::GetValueByOffset(address, length, out);
}

bool CSMBIOSInventory::GetEnclosureType(std::uint8_t& enclosure) {
    LOG("GetEnclosureType(): Entered GetEnclosureType");
    std::optional<Structure> structure = find_structure(table_, table_length_, kTypeEnclosure, 0);
    if (!structure) {
        LOG("GetEnclosureType(): Type 3 structure not found in SMBIOS tables");
        LOG("GetEnclosureType(): Exiting GetEnclosureType");
        return false;
    }
    // The raw byte is returned with its lock bit; enclosure is left unchanged on failure.
    std::optional<std::uint8_t> value = structure->byte_at(kEnclosureTypeOffset);
    if (!value) {
        LOG("GetEnclosureType(): Type 3 structure size is too small to contain enclosure type");
        LOG("GetEnclosureType(): Exiting GetEnclosureType");
        return false;
    }
    enclosure = *value;
    LOG(fmt::format("GetEnclosureType(): Enclosure type value: 0x{:X}", enclosure));
    LOG("GetEnclosureType(): Exiting GetEnclosureType");
    return true;
}

bool CSMBIOSInventory::HypervisorBitSet() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is not available, and that counts as no hypervisor.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return ((ecx >> kHypervisorBit) & 1u) != 0;
}

bool CSMBIOSInventory::IsVirtualMachine() {
    LOG("IsVirtualMachine(): Entered IsVirtualMachine");
    bool hypervisor = HypervisorBitSet();
    // The hypervisor result is already taken, so a throw while logging cannot change it.
    try {
        LOG(std::string("IsVirtualMachine(): CPUID hypervisor bit = ") + (hypervisor ? "set" : "not set"));
    } catch (...) {
        LOG("IsVirtualMachine(): CPUID check failed, falling back to SMBIOS");
    }
    // A set hypervisor bit decides alone; otherwise the names are searched, and names that cannot
    // be read are empty and match nothing. E.g. product "VirtualBox" matches "virtualbox".
    bool virtual_machine = hypervisor;
    if (!virtual_machine) {
        std::string manufacturer = GetManufacturerName();
        std::string product = GetProductName();
        LOG("IsVirtualMachine(): SMBIOS Manufacturer=[" + manufacturer + "], ProductName=[" + product + "]");
        std::string manufacturer_lower = lower_case(manufacturer);
        std::string product_lower = lower_case(product);
        for (const char* marker : kVirtualManufacturers) {
            // Once true, || skips the remaining searches.
            virtual_machine = virtual_machine || manufacturer_lower.find(marker) != std::string::npos;
        }
        for (const char* marker : kVirtualProducts) {
            virtual_machine = virtual_machine || product_lower.find(marker) != std::string::npos;
        }
    }
    LOG(std::string("IsVirtualMachine(): VM detected = ") + (virtual_machine ? "true" : "false"));
    LOG("IsVirtualMachine(): Exiting IsVirtualMachine");
    return virtual_machine;
}

std::string CSMBIOSInventory::GetOSType() {
    LOG("GetOSType(): Entered GetOSType");
    std::uint8_t enclosure = 0;
    // Empty when no type 3 structure or chassis byte is found.
    if (!GetEnclosureType(enclosure)) {
        LOG("GetOSType(): Failed to retrieve enclosure type");
        LOG("GetOSType(): Exiting GetOSType");
        return std::string();
    }
    // E.g. 83h (desktop with the lock bit) becomes 03h and gives ClientOS; types other than 01h
    // and 03h give ServerOS.
    std::uint8_t chassis = enclosure & kChassisTypeMask;
    LOG(fmt::format("GetOSType(): Enclosure type value: 0x{:X}", enclosure));
    LOG(fmt::format("GetOSType(): Chassis type value: 0x{:X}", chassis));
    std::string result = "ServerOS";
    if (chassis == kChassisOther) {
        if (IsVirtualMachine()) {
            LOG("GetOSType(): VM detected with chassis type 0x01, classifying as ServerOS");
        } else {
            LOG("GetOSType(): Physical system with chassis type 0x01, classifying as ClientOS");
            result = "ClientOS";
        }
    } else if (chassis == kChassisDesktop) {
        result = "ClientOS";
    }
    LOG("GetOSType(): OS type classification: " + result);
    LOG("GetOSType(): Exiting GetOSType");
    return result;
}

bool CSMBIOSInventory::getOEMStringsFromTable(std::vector<std::string>& strings, std::int32_t instance) {
    LOG("Entered getOEMStringsFromTable");
    try {
        // Strings are appended to the caller's vector; on failure or a throw it is left as it was,
        // since they are collected in found first.
        std::optional<Structure> structure = find_structure(table_, table_length_, kTypeOemStrings, instance);
        if (!structure) {
            LOG("Failed to get OEM Structure");
            return false;
        }
        LOG("OEM Structure Found");
        // A missing count byte gives a count of 0, so no strings.
        std::uint8_t count = structure->byte_at(kOemCountOffset).value_or(0);
        LOG(fmt::format("Total number of OEM strings = {}", count));
        std::vector<std::string> found;
        for (std::uint32_t number = 1; number <= count; ++number) {
            std::optional<std::string> text = structure->string_at(number);
            if (!text) break;  // the set holds fewer strings than the count says
            found.push_back(std::move(*text));
        }
        strings.insert(strings.end(), found.begin(), found.end());
    } catch (const std::bad_alloc&) {
        LOG("Exception occured");
        LOG("Exiting getOEMStringsFromTable");
        return false;
    }
    LOG("Exiting getOEMStringsFromTable");
    return true;
}

bool CSMBIOSInventory::getNVMERAIDMode() {
    LOG("Entering CSMBIOSInventory::getNVMERAIDMode()");
    // Loads a table itself when none is loaded; a failed load ends as false, through an empty
    // string list.
    if (table_ == nullptr) {
        bool loaded = FetchRawBIOSTable();
        LOG(std::string("getNVMERAIDMode:: SMBIOSInventory init status = ") + (loaded ? "success" : "failure"));
    }
    std::vector<std::string> strings;
    // The result is ignored: a missing OEM structure leaves the list empty and the answer false.
    getOEMStringsFromTable(strings, 0);
    for (const std::string& text : strings) {
        if (text.find(kNvmeRaidMarker) != std::string::npos) {
            LOG("getNVMERAIDMode:: Found NVME RAID mode from SMBIOS " + text);
            return true;
        }
    }
    LOG("Leaving CSMBIOSInventory::getNVMERAIDMode()");
    return false;
}

template <typename Visit>
bool CSMBIOSInventory::WalkTokens(Visit visit) {
    // Up to 16 D4h structures in table order; in each, entries at 0Ch, 11h, 16h… while a whole
    // 5-byte entry fits and its id is not FFFFh. E.g. a formatted area of 1Bh bytes holds entries
    // at 0Ch, 11h and 16h.
    for (std::int32_t instance = 0; instance < kMaxTokenStructures; ++instance) {
        std::optional<Structure> structure = find_structure(table_, table_length_, kTypeTokens, instance);
        // The walk ends at the first instance that is not there.
        if (!structure) break;
        LOG("findToken:getSMBIOSStruct returned successfully.");
        const std::span<const std::uint8_t>& area = structure->formatted;
        for (std::size_t offset = kFirstTokenOffset; offset + kTokenEntryLength <= area.size();
             offset += kTokenEntryLength) {
            if (read_le16(area.data() + offset) == kTokenListEnd) break;
            if (visit(area.subspan(offset, kTokenEntryLength))) return true;
        }
    }
    return false;
}

bool CSMBIOSInventory::findToken(std::uint32_t token) {
    LOG("findToken:Entered findToken");
    // Only the low 16 bits are compared, e.g. 1005Ch searches for 005Ch.
    std::uint16_t wanted = static_cast<std::uint16_t>(token);
    LOG(fmt::format("Searching for Token value: {:x}", wanted));
    if (table_ == nullptr) {
        LOG("findToken:BIOS Tables not initialized.");
        return false;
    }
    try {
        if (WalkTokens([&](std::span<const std::uint8_t> entry) { return read_le16(entry.data()) == wanted; })) {
            LOG("findToken:Successfully got the token.");
            return true;
        }
    } catch (const std::bad_alloc&) {
        LOG("Exception occurred");
    }
    LOG("Exiting findToken");
    return false;
}

bool CSMBIOSInventory::GetCMOSEqEFIVarData() {
    LOG("Entering CSMBIOSInventory::GetCMOSEqEFIVarData()");
    LOG(fmt::format("Searching for Token value: {:x}", kCmosEqEfiVarToken));
    if (table_ == nullptr) {
        LOG("findToken:BIOS Tables not initialized.");
        return false;
    }
    constexpr std::size_t kAndMask = 3;
    constexpr std::size_t kOrValue = 4;
    try {
        // On the first 005Ch entry the flag keeps the bits set in byte 3 and gains those in byte
        // 4; e.g. flag 0 with 03h and 04h becomes 04h. Each call starts from the previous value,
        // and the flag is unchanged when the token is missing.
        bool found = WalkTokens([&](std::span<const std::uint8_t> entry) {
            std::uint16_t id = read_le16(entry.data());
            if (id != kCmosEqEfiVarToken) return false;
            LOG(fmt::format("*((u16 *)pTokenAddr) value is - {:x} ", id));
            cmos_eq_flag_ = static_cast<std::uint8_t>((cmos_eq_flag_ & entry[kAndMask]) | entry[kOrValue]);
            LOG(fmt::format("Flag value to set : {:x}", cmos_eq_flag_));
            return true;
        });
        if (found) {
            LOG("findToken:Successfully got the D4_54_04h offset value.");
            return true;
        }
    } catch (const std::bad_alloc&) {
        LOG("Exception occurred");
    }
    LOG("CSMBIOSInventory::GetCMOSEqEFIVarData()");
    return false;
}

bool CSMBIOSInventory::GetDataWithMatchingBDF(const SMBIOSBusDeviceFunction& match, SMBIOSSlotData& slot) {
    LOG("Entered GetDataWithMatchingBDF");
    if (table_ == nullptr) {
        LOG("BIOS Tables not initialized.");
        return false;
    }
    bool result = false;
    try {
        // Every structure of slot.structureType is tested in order; the first whose bytes at the
        // two match offsets equal the bus and device/function numbers fills outText and outWord. A
        // match lacking the word or string ends the search as false without trying later
        // structures.
        vk::smbios::Walker walker(std::span<const std::uint8_t>(table_, table_length_), false);
        while (std::optional<Structure> structure = walker.next()) {
            if (structure->type != slot.structureType) continue;
            LOG("Systems Slots structure Found");
            // Bytes compare unsigned, so buses 80h and above match as the numbers they are.
            std::optional<std::uint8_t> bus = structure->byte_at(match.busOffset);
            std::optional<std::uint8_t> devfn = structure->byte_at(match.deviceFunctionOffset);
            // A match number outside 0–255 never equals a byte, so it never matches.
            if (!bus || !devfn || *bus != match.busNumber || *devfn != match.deviceFunctionNumber) continue;
            std::optional<std::uint16_t> word = structure->word_at(slot.wordOffset);
            std::optional<std::uint8_t> number = structure->byte_at(slot.stringOffset);
            std::optional<std::string> text = number ? structure->string_at(*number) : std::nullopt;
            if (!word || !text) {
                LOG("Slot structure too short for the requested fields");
                break;
            }
            LOG("bus device function matched.");
            slot.outText = text_block(text->data(), text->size());
            slot.outWord = *word;
            result = true;
            break;
        }
    } catch (const std::bad_alloc&) {
        LOG("Exception occured");
        result = false;
    }
    LOG("Exiting GetDataWithMatchingBDF");
    return result;
}
