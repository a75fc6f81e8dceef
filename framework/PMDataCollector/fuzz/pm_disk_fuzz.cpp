// Fuzzes what the collector reads from the BMC's disk: the FAT label probe over an image
// (first byte 0) and the token reader of QBXCtrl.xml (first byte 1).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "PMDataCollector/fat_label.h"
#include "PMDataCollector/pm_data_collector.h"

namespace {

class MemorySource final : public pmdc::VolumeSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    long ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        if (offset >= size_) return 0;
        const std::size_t n = length < size_ - offset ? length : static_cast<std::size_t>(size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return static_cast<long>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The folder of the token file: made on first use, removed when the process exits.
class TokenFolder {
public:
    TokenFolder() { std::filesystem::create_directories(path_ / "qbx"); }
    ~TokenFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TokenFolder(const TokenFolder&) = delete;
    TokenFolder& operator=(const TokenFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_ =
        std::filesystem::temp_directory_path() / ("pm-disk-fuzz-" + std::to_string(::getpid()));
};

const std::filesystem::path& token_folder() {
    static const TokenFolder folder;
    return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] == 0) {
        MemorySource source(data + 1, size - 1);
        (void)pmdc::ProbeFATVolumeLabel(source);
    } else {
        {
            std::ofstream out(token_folder() / "qbx" / "QBXCtrl.xml", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        }
        ReadQBXCtrlFile(token_folder().c_str());
    }
    return 0;
}
