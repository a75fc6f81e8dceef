// The libarchive implementation of PayloadArchive. Every pass over the entries uses a fresh
// reader, so a PayloadArchive can be listed, searched and extracted in any order. The index
// (names and sizes) of a file is read once per run and shared by every later open of the same
// descriptor while the file stays the same.
#pragma once

#include "archive_reader.h"
#include "central_directory.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::detail {

class ZipPayloadArchive final : public PayloadArchive {
public:
    // Opens the archive and reads its central directory; nullptr with the error text (and, when
    // `fault` is given, why) on failure.
    static std::unique_ptr<ZipPayloadArchive> open_zip(int descriptor, std::string& error,
                                                       ArchiveFault* fault = nullptr,
                                                       layout::PlaceConflict* conflict = nullptr);

    // A new reader positioned before the first entry.
    ArchiveReader start_pass(std::string& error);

    bool entry_names(std::vector<std::string>& names, std::string& error) override;
    std::uint64_t total_uncompressed_size() override;
    ReadStatus read_entry(std::string_view name, std::string& content, std::string& error) override;

    // What listing and sizing need, recorded by one pass over the entries.
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

    struct Index {
        FileWindow window;
        // The name of each entry in the order in which the reader yields them: the central
        // directory's record of it, which the reader's own agrees with (the two are compared when
        // the archive is opened).
        std::vector<std::string> names;
        // The central directory's record of each entry, in the same order: what it declares.
        // Every entry's, also past one whose header could not be read.
        std::vector<CentralEntry> records;
        // What every reader of the archive is shown in place of what the file holds (see
        // entries_shown_as_files).
        ShownBytes shown;
        std::uint64_t total_size = 0;
        bool entry_failed = false;
        std::string entry_error;
        // The position of the first entry, of any kind, that the directory marks encrypted, or kNoEntry.
        std::size_t encrypted = kNoEntry;
        // The entries whose names the package cannot keep (see unkept_name_fault) or that readers
        // of the archive would name otherwise (see unshared_record_fault), in archive order: the
        // listing fails, such an entry is never looked up, and nothing is extracted.
        struct UnkeptName {
            std::size_t position = 0;
            // How the entry is named to the user: its name escaped, or its position when the
            // name cannot be read.
            ConsoleText entry;
            std::string reason;  // "The name of entry N of the archive holds ...", "Entry N of ..."
        };
        std::vector<UnkeptName> unkept_names;

        // The entry at `position` among unkept_names, or nullptr.
        const UnkeptName* unkept_name_at(std::size_t position) const;
    };

    const Index& index() const { return *index_; }

    // "entry N of the archive" (N counted from 1): how an entry without a readable name is named.
    static ConsoleText entry_position_text(std::size_t position);

    // The entry that the package refuses before anything is written, told by the directory and
    // the names alone: an encrypted entry of any kind (which no package is), a name that holds a
    // NUL byte or cannot be read, a header that cannot be read. false when there is none.
    bool refused_entry(ExtractFailure& failure) const;
    bool encrypted_entry(ExtractFailure& failure) const override;

private:
    // open_zip's work; `fault` is set on every failure, `conflict` on a Layout fault.
    static std::unique_ptr<ZipPayloadArchive> open_index(int descriptor, std::string& error, ArchiveFault& fault,
                                                         layout::PlaceConflict& conflict);
    static bool read_index(Index& index, std::string& error, ArchiveFault& fault, layout::PlaceConflict& conflict);

    std::shared_ptr<const Index> index_;
};

}  // namespace vk::detail
