/*
 * Loads message catalogues and formats numbered messages from them. A catalogue is a text file of
 * blocks, each with a MessageId= line and one or more Language= sections. Each file and language
 * pair is parsed once into a process-wide map guarded by a mutex, and an SPMessageFile object only
 * holds its key into that map. GetMessage copies the text out under the lock, then strips carriage
 * returns, turns %n into newlines and fills %1, %2 and so on from its arguments.
 */
#include "sp_library/sp_message_file.h"

#include <cstdarg>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "sp_file_reading.h"

namespace {

using MessageMap = std::map<std::int32_t, SPUString>;

const char* const kDefaultLanguage = "en";
const char* const kCatalogueFile = "mc.txt";

// Catalogues are keyed by "file_language", e.g. "mc.txt_en". Entries are never removed, and the
// mutex guards every lookup and insertion.
struct Cache {
    std::mutex mutex;
    std::map<std::string, MessageMap> catalogues;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// rfind finds the last ';', so a line counts as a comment only when its one semicolon is its first
// character.
bool is_comment(const std::wstring& line) { return line.rfind(L';') == 0; }
// Lines of one character or fewer, such as a lone "\r" left from a CRLF line end, are skipped.
bool is_skipped(const std::wstring& line) { return line.size() <= 1 || is_comment(line); }

// Reads one block's number and the message of the requested language (or "en"); a block
// without a matching language, or without a number, contributes nothing.
void parse_block(const std::wstring& block, const SPString& language, MessageMap& messages) {
    const std::wstring id_key = L"MessageId=";
    const std::wstring language_key = L"Language=";
    const std::size_t id_at = block.find(id_key);
    if (id_at == std::wstring::npos) return;
    const std::size_t id_start = id_at + id_key.size();
    // The number runs up to the line's '\r'; with no '\r', find gives npos and substr takes the
    // rest of the block.
    const std::wstring number_text = block.substr(id_start, block.find(L'\r', id_start) - id_start);
    bool matched = false;
    std::wstring message;
    for (std::size_t at = block.find(language_key); at != std::wstring::npos;) {
        const std::size_t name_start = at + language_key.size();
        const std::size_t name_end = block.find(L'\r', name_start);
        if (name_end == std::wstring::npos) break;
        const SPString name(block.substr(name_start, name_end - name_start).c_str());
        const std::size_t next = block.find(language_key, name_end + 1);
        // A later matching section overwrites an earlier one, so when both the requested language
        // and "en" appear, whichever comes last in the block wins.
        if (name == language || name == kDefaultLanguage) {
            matched = true;
            message = block.substr(name_end + 1, next == std::wstring::npos ? std::wstring::npos : next - name_end - 1);
        }
        at = next;
    }
    if (!matched) return;
    // wcstol reads leading decimal digits, so text that is not a number gives 0.
    const auto number = static_cast<std::int32_t>(std::wcstol(number_text.c_str(), nullptr, 10));
    // emplace keeps the first message of a number, and a later block with the same MessageId is
    // ignored.
    messages.emplace(number, SPUString(message));
}

MessageMap parse_catalogue(const std::wstring& text, const SPString& language) {
    std::vector<std::wstring> lines;
    // Splits on '\n' only, so each line keeps its trailing '\r'. Empty lines are not stored.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    MessageMap messages;
    std::wstring block;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::wstring& line = lines[i];
        if (is_skipped(line)) {
            ++i;
            continue;
        }
        // Lines join the block with no separator; the '\r' they keep is what later bounds the
        // number and the language name.
        if (line[0] != L'.') {
            block += line;
            ++i;
            continue;
        }
        // A '.' line ends the block only when the next kept line has MessageId= or the file ends.
        // Otherwise the '.' line is dropped and the block keeps growing.
        std::size_t next = i + 1;
        while (next < lines.size() && is_skipped(lines[next])) ++next;
        if (next == lines.size() || lines[next].find(L"MessageId=") != std::wstring::npos) {
            parse_block(block, language, messages);
            block.clear();
        }
        i = next;
    }
    return messages;
}

}  // namespace

SPMessageFile::SPMessageFile(const SPString& file_name, const SPString& language) {
    // An empty language means "en", both in the cache key and for parsing.
    const SPString chosen = language.empty() ? SPString(kDefaultLanguage) : language;
    m_key = file_name + "_" + chosen.c_str();
    Cache& shared = cache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    // A catalogue already loaded is reused, so the file is read only on the first construction for
    // this key.
    if (shared.catalogues.count(m_key) != 0) return;
    // A failed or missing read gives empty text, and the empty catalogue is cached like any other,
    // so its messages come back empty.
    const sp::detail::ReadResult read = sp::detail::read_text_file(file_name);
    shared.catalogues.emplace(m_key, parse_catalogue(read.text, chosen));
}

SPMessageFile::~SPMessageFile() = default;

// Each of the count variadic arguments must be a const wchar_t*; a null one stands for empty text.
SPUString SPMessageFile::GetMessage(std::int32_t number, std::int32_t count, ...) const {
    std::vector<SPUString> arguments;
    std::va_list list;
    va_start(list, count);
    for (std::int32_t i = 0; i < count; ++i) {
        const wchar_t* argument = va_arg(list, const wchar_t*);
        arguments.emplace_back(argument == nullptr ? L"" : argument);
    }
    va_end(list);
    return GetMessage(number, arguments);
}

SPUString SPMessageFile::GetMessage(std::int32_t number, const std::vector<SPUString>& arguments) const {
    std::wstring message;
    {
        Cache& shared = cache();
        std::lock_guard<std::mutex> lock(shared.mutex);
        const auto catalogue = shared.catalogues.find(m_key);
        if (catalogue == shared.catalogues.end()) return SPUString();
        const auto found = catalogue->second.find(number);
        if (found == catalogue->second.end()) return SPUString();
        message = found->second;
    }
    // Removes the carriage returns kept when the catalogue lines were joined.
    std::erase(message, L'\r');
    // The search resumes one past the inserted newline: "a%nb%n" becomes "a\nb\n".
    for (std::size_t at = message.find(L"%n"); at != std::wstring::npos; at = message.find(L"%n", at + 1)) {
        message.replace(at, 2, L"\n");
    }
    // Only the first occurrence of each placeholder is replaced, in argument order, so text
    // brought in by argument 1 that contains "%2" is then filled by argument 2.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring placeholder = L"%" + std::to_wstring(i + 1);
        const std::size_t at = message.find(placeholder);
        if (at != std::wstring::npos) message.replace(at, placeholder.size(), arguments[i]);
    }
    return SPUString(message);
}

// Builds a temporary reader for each call with the default language; after the first call only the
// cache lookup runs.
SPUString SPCatalogueMessage(std::int32_t number, const SPUString& argument) {
    return SPMessageFile(kCatalogueFile, "").GetMessage(number, {argument});
}
