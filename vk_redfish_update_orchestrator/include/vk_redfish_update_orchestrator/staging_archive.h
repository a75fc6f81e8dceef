// The ZIP archive ("temp.exe") handed to the BMC: package.xml, its signature files and the
// payload folder, each file streamed from disk as a regular entry with mode 0100644.
#pragma once

#include <memory>
#include <optional>
#include <string>

struct archive;

namespace vk {

// Frees the writer, then closes the archive's file, which the writer writes through.
struct ZipWriterCloser {
    int file = -1;
    void operator()(archive* writer);
};
using ZipWriter = std::unique_ptr<archive, ZipWriterCloser>;

// A ZIP writer on a new (or truncated) regular file, never opened through a link in its last
// name nor blocked by what stands there; the error text when it cannot be made.
std::optional<std::string> open_zip(const std::string& path, ZipWriter& writer);

// Adds the file as entry_name (every backslash made a slash); the error text on failure.
std::optional<std::string> add_file_to_zip(archive* writer, const std::string& file_path,
                                           const std::string& entry_name);

// Adds every file below folder as "payload/" + its path relative to base; folders get no
// entries. The error text on failure.
std::optional<std::string> add_dir_to_zip(archive* writer, const std::string& base, const std::string& folder);

// The whole archive of an extraction folder: "package.xml", "package.xml.sign",
// "package.xml.mldsa87.sign" when it exists, then the payload folder. The error text on failure.
std::optional<std::string> build_staging_archive(const std::string& folder, const std::string& archive_path);

// Writes the central directory and closes the file; the error text on failure.
std::optional<std::string> close_zip(ZipWriter& writer);

}  // namespace vk
