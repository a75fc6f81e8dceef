// The ZIP archive ("temp.exe") handed to the BMC: package.xml, its signature files and the
// payload folder, each file streamed from disk as a regular entry with mode 0100644.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Adds the regular file `name` ("/"-separated, below the folder open on `top`, reached one folder
// at a time without following a link) as entry_name; `top_text` names the top in error texts.
std::optional<std::string> add_file_at_to_zip(archive* writer, int top, const std::string& name,
                                              const std::string& top_text, const std::string& entry_name);

// Adds every file below the folder `folder` of the folder open on `top` as "payload/" + its path
// inside `folder`; folders get no entries, and the walk follows no link (a link to a folder is
// passed over, one to anything else refused as a file that is not regular). The error text on
// failure.
std::optional<std::string> add_dir_to_zip(archive* writer, int top, std::string_view folder,
                                          const std::string& top_text);

// The whole archive of the extraction folder open on `top` (named `folder` in the texts):
// "package.xml", "package.xml.sign", "package.xml.mldsa87.sign" when it exists, then the payload
// folder. The error text on failure.
std::optional<std::string> build_staging_archive(int top, const std::string& folder, const std::string& archive_path);
// The same for the extraction folder `folder`, opened as the run's folder (run_folder.h): from
// the descriptor the run holds when it is the run's, else by its path, never through a link.
std::optional<std::string> build_staging_archive(const std::string& folder, const std::string& archive_path);

// Writes the central directory and closes the file; the error text on failure.
std::optional<std::string> close_zip(ZipWriter& writer);

}  // namespace vk
