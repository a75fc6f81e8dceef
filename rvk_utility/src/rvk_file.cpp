// RVKFile: state and path pieces.
#include "rvk_utility/rvk_file.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "vk_common_utility/files/folder_walk.h"

namespace {

constexpr char16_t kSeparator = u'/';

// Only '/' counts as a separator here; a backslash is a plain character in path pieces.
std::size_t last_separator(const std::u16string& path) { return path.rfind(kSeparator); }

bool ends_with_separator(const std::u16string& path) { return !path.empty() && path.back() == kSeparator; }

bool holds_invalid_character(const std::u16string& text) {
    // Each invalid character is a one-unit string, so this is a plain substring search for each
    // character.
    for (const RVKString& character : GetInvalidFileNameCharacters()) {
        if (text.find(character) != std::u16string::npos) return true;
    }
    return false;
}

// 0 as well when the folder cannot be opened or listed whole.
std::uint64_t count_entries(const std::string& folder) {
    // A folder's size is the number of names the listing returns; a failed open or listing gives
    // 0, the same as an empty folder.
    const vk::UniqueFd listed(vk::open_folder_path(folder));
    std::vector<std::string> names;
    if (!listed.valid() || vk::list_folder(listed.get(), names) != 0) return 0;
    return names.size();
}

}  // namespace

RVKFile::~RVKFile() = default;

std::int32_t RVKFile::SetPath(const RVKString& path) {
    m_path = path;
    return 0;
}

bool RVKFile::Exists() const {
    if (m_path.empty()) return false;
    struct stat status {};
    return ::stat(utf8().c_str(), &status) == 0;
}

bool RVKFile::FolderExists() const {
    if (m_path.empty() || GetFileName().empty()) return false;
    RVKString folder = GetFolder(false);
    // A bare name lies in the working folder; "/name" in the root folder.
    if (last_separator(m_path) == RVKString::npos) folder = RVKString(".", RVKString::kModeUtf8);
    if (folder.empty()) folder = GetPathSeparator();
    struct stat status {};
    return ::stat(folder.GetUTF8String().c_str(), &status) == 0;
}

std::uint64_t RVKFile::GetSize() const {
    if (m_path.empty()) return 0;
    // For a folder the result is an entry count, not a byte size; a path that stat cannot reach
    // also gives 0, which IsEmpty reads as empty.
    if (IsDirectory(m_path)) return count_entries(utf8());
    struct stat status {};
    return ::stat(utf8().c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool RVKFile::IsEmpty() const { return !m_path.empty() && GetSize() == 0; }

RVKString RVKFile::GetFolder(bool keep_separator) const {
    const std::size_t slash = last_separator(m_path);
    // Without any '/', keep_separator true gives an empty folder and false gives the whole path;
    // "a/b" gives "a/" or "a".
    if (slash == RVKString::npos) return keep_separator ? RVKString() : m_path;
    return m_path.SubString(0, keep_separator ? slash + 1 : slash);
}

RVKString RVKFile::GetFileName() const {
    RVKString path = m_path;
    // One trailing '/' is dropped first, so "dir/sub/" yields "sub", while "/" alone yields an
    // empty name.
    if (ends_with_separator(path)) path.pop_back();
    const std::size_t slash = last_separator(path);
    return slash == RVKString::npos ? path : path.SubString(slash + 1, RVKString::npos);
}

RVKString RVKFile::GetBaseName() const {
    const std::size_t slash = last_separator(m_path);
    // A dot counts only after the last '/': "dir/file.txt" gives "file", while "a.d/b" has its dot
    // in the folder and gives "b".
    const std::size_t dot = m_path.rfind(u'.');
    if (dot == RVKString::npos) return GetFileName();
    if (slash == RVKString::npos) return m_path.SubString(0, dot);
    if (dot > slash) return m_path.SubString(slash + 1, dot - slash - 1);
    return GetFileName();
}

RVKString RVKFile::GetExtension() const {
    const RVKString name = GetFileName();
    // The text after the last dot of the name, without the dot: "archive.tar.gz" gives "gz", and a
    // name with no dot gives empty.
    const std::size_t dot = name.rfind(u'.');
    return dot == RVKString::npos ? RVKString() : name.SubString(dot + 1, RVKString::npos);
}

std::int32_t RVKFile::SetFileName(const RVKString& name) {
    // Returns 0 and leaves the path unchanged when either name is empty; "dir/sub/" renamed to
    // "new" becomes "dir/new", the trailing '/' dropped.
    if (name.empty() || GetFileName().empty()) return 0;
    RVKString path = m_path;
    if (ends_with_separator(path)) path.pop_back();
    const std::size_t slash = last_separator(path);
    m_path = slash == RVKString::npos ? name : RVKString::FromUnits(path.SubString(0, slash + 1) + name);
    return 1;
}

std::int32_t RVKFile::SetExtension(const RVKString& extension) {
    if (extension.empty()) return 0;
    const std::size_t slash = last_separator(m_path);
    const std::size_t dot = m_path.rfind(u'.');
    // The extension is given without its dot: "a/b.txt" with "md" becomes "a/b.md", and "a.d/b"
    // becomes "a.d/b.md".
    if (dot != RVKString::npos && (slash == RVKString::npos || dot > slash)) {
        m_path.replace(dot + 1, RVKString::npos, extension);
    } else {
        m_path += ".";
        m_path.append(extension);
    }
    return 1;
}

std::int32_t RVKFile::RemoveFileName() {
    if (m_path.empty()) return 0;
    RVKString path = m_path;
    if (ends_with_separator(path)) path.pop_back();
    const std::size_t slash = last_separator(path);
    // A path with no '/' is left as it is but still returns 1; "a/b/" becomes "a".
    if (slash != RVKString::npos) m_path = path.SubString(0, slash);
    return 1;
}

std::int32_t RVKFile::AppendName(const RVKString& name) {
    // The name must pass IsValidFileName, and a '/' is added only when the path does not already
    // end in one, so "a" or "a/" plus "b" both give "a/b".
    if (name.empty() || m_path.empty() || !name.IsValidFileName()) return 0;
    if (!ends_with_separator(m_path)) m_path.push_back(kSeparator);
    m_path.append(name);
    return 1;
}

bool RVKFile::HasValidFileName() const {
    if (m_path.empty()) return false;
    const RVKString name = GetFileName();
    return !name.empty() && !holds_invalid_character(name);
}

bool RVKFile::IsValidPath() const {
    if (m_path.empty()) return false;
    std::vector<RVKString> components;
    // Tokenize drops the '/' delimiters and empty pieces, so repeated separators pass and only the
    // other invalid characters matter.
    m_path.Tokenize(GetPathSeparator(), components);
    for (const RVKString& component : components) {
        if (holds_invalid_character(component)) return false;
    }
    return true;
}

bool operator==(const RVKFile& left, const RVKFile& right) {
    // Compared unit by unit with no normalisation, so "a" and "a/" count as different files.
    return static_cast<const std::u16string&>(left.GetPath()) == right.GetPath();
}
bool operator!=(const RVKFile& left, const RVKFile& right) { return !(left == right); }

bool IsDirectory(const RVKString& path) {
    RVKString checked = path;
    // One trailing backslash is removed before stat; a trailing '/' is left for stat to handle.
    if (!checked.empty() && checked.back() == u'\\') checked.pop_back();
    struct stat status {};
    return ::stat(checked.GetUTF8String().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

const std::vector<RVKString>& GetInvalidFileNameCharacters() {
    static const std::vector<RVKString> characters = [] {
        std::vector<RVKString> list;
        for (const char16_t unit : std::u16string_view(u"\\/?*<\">|")) list.push_back(RVKString::FromUnits({&unit, 1}));
        return list;
    }();
    return characters;
}

RVKString GetPathSeparator() { return RVKString("/", RVKString::kModeUtf8); }
