// The libarchive implementation of PayloadArchive. Every pass over the entries uses a fresh
// reader, so a PayloadArchive can be listed, searched and extracted in any order. The index
// (names and sizes) of a file is read once per run and shared by every later open of the same
// descriptor while the file stays the same.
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

    // The first entry name of the central directory that holds a NUL byte (escaped), or "".
    const std::string& name_with_nul() const { return index_->name_with_nul; }

    // What listing and sizing need, recorded by one pass over the entries.
    struct Index {
        FileWindow window;
        std::vector<std::string> names;
        std::uint64_t total_size = 0;
        bool entry_failed = false;
        std::string entry_error;
        std::string name_with_nul;
    };

private:
    static bool read_index(Index& index, std::string& error);

    std::shared_ptr<const Index> index_;
};

}  // namespace vk::detail
