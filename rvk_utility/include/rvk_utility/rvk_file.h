// RVKFile: a file or folder named by its path ("/" separated, handed to the system as UTF-8),
// with path pieces and file-system actions. An empty path stands for no file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rvk_utility/rvk_string.h"

class RVKFile {
public:
    RVKFile() = default;
    // Copies the path up to its first zero unit.
    explicit RVKFile(const RVKString& path) : m_path(path) {}
    RVKFile(const RVKFile&) = default;
    RVKFile& operator=(const RVKFile&) = default;
    virtual ~RVKFile();

    bool HasPath() const { return !m_path.empty(); }
    RVKString GetPath() const { return m_path; }
    std::int32_t SetPath(const RVKString& path);

    bool Exists() const;
    bool FolderExists() const;
    // Bytes of a file; entries (without "." and "..") of a folder; 0 when unknown.
    std::uint64_t GetSize() const;
    bool IsEmpty() const;

    RVKString GetFolder(bool keep_separator) const;
    RVKString GetFileName() const;
    RVKString GetBaseName() const;
    RVKString GetExtension() const;
    std::int32_t SetFileName(const RVKString& name);
    std::int32_t SetExtension(const RVKString& extension);
    std::int32_t RemoveFileName();
    std::int32_t AppendName(const RVKString& name);
    bool HasValidFileName() const;
    bool IsValidPath() const;

    bool Create(bool create_folders) const;
    // 0 when nothing had to be made or the mkdir calls worked, 1 when one failed.
    std::int32_t CreateFolder(bool recursive) const;
    // Removes a file; a folder only loses its entries and the result is false.
    bool Delete() const;
    // With `itself`: true when removing the folder FAILED. Without: removes the entries,
    // returns false.
    bool DeleteFolder(bool itself) const;
    bool Touch() const;
    // Renames within the same folder; the object keeps its old path.
    bool Rename(const RVKString& new_name) const;
    // True only when every byte of the source reached the destination.
    bool CopyTo(const RVKFile& destination, bool fail_if_exists) const;
    // The source is deleted only after a complete copy.
    bool MoveTo(const RVKFile& destination, bool fail_if_exists) const;

private:
    std::string utf8() const { return m_path.GetUTF8String(); }

    RVKString m_path;
};

bool operator==(const RVKFile& left, const RVKFile& right);
bool operator!=(const RVKFile& left, const RVKFile& right);

// Trailing backslash dropped; true when stat says directory.
bool IsDirectory(const RVKString& path);
// "\\", "/", "?", "*", "<", "\"", ">", "|"
const std::vector<RVKString>& GetInvalidFileNameCharacters();
RVKString GetPathSeparator();
