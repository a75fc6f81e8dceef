// The libarchive implementation of PayloadArchive. Every pass over the entries uses a fresh
// reader, so a PayloadArchive can be listed, searched and extracted in any order.
#pragma once

#include "archive_reader.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::detail {

class ZipPayloadArchive final : public PayloadArchive {
public:
    // Opens the archive and reads its central directory; nullptr with the error text on failure.
    static std::unique_ptr<ZipPayloadArchive> open_zip(int descriptor, std::string& error);

    // A new reader positioned before the first entry.
    ArchiveReader start_pass(std::string& error);

    bool entry_names(std::vector<std::string>& names, std::string& error) override;
    std::uint64_t total_uncompressed_size() override;
    ReadStatus read_entry(std::string_view name, std::string& content, std::string& error) override;

private:
    // One pass at open time records what listing and sizing need.
    bool read_directory(std::string& error);

    FileWindow window_;
    std::vector<std::string> names_;
    std::uint64_t total_size_ = 0;
    bool entry_failed_ = false;
    std::string entry_error_;
};

}  // namespace vk::detail
