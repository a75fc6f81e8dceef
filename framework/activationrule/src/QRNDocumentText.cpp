/*
 * Reads a document file as UTF-8 text and cuts the raw markup of one element out of it with a
 * character scan rather than an XML parser. ReadDocumentText checks for a UTF-16 mark first,
 * otherwise strips a UTF-8 mark and repairs the bytes. FindFirstElementText uses FindTag to locate
 * a start tag with exactly the requested name, TagEnd to step past its closing ">", and then looks
 * for the first end tag of that name. Nesting of same-named elements is not tracked: the first end
 * tag found closes the element.
 */
#include "QRNDocumentText.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "vk_common_utility/text.h"

namespace {

// Stripped before repair so the returned text does not begin with it.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Accepts the mark in either byte order; the bytes, mark included, are left to vk::decode_utf16.
// Fewer than two bytes never count as UTF-16.
bool HasUtf16ByteOrderMark(std::string_view bytes) {
    if (bytes.size() < 2) return false;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    auto b1 = static_cast<unsigned char>(bytes[1]);
    return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position just past the ">" that closes the tag opened at `start`; npos when it never closes.
std::size_t TagEnd(std::string_view document, std::size_t start) {
    // Holds the quote that opened an attribute value; inside it only the same quote character
    // closes it, so in <x a="1>2"> the first ">" is skipped.
    char quote = '\0';
    for (std::size_t i = start; i < document.size(); ++i) {
        char c = document[i];
        if (quote != '\0') {
            if (c == quote) quote = '\0';
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Position of "<" + `tag` that is followed by a blank, ">" or "/"; npos when there is none.
std::size_t FindTag(std::string_view document, std::string_view opener, std::size_t from) {
    // The following-character check rejects longer names, so "<ActivationRules" does not match
    // "<ActivationRulesX"; a match at the very end of the text still counts.
    for (std::size_t at = document.find(opener, from); at != std::string_view::npos;
         at = document.find(opener, at + 1)) {
        std::size_t next = at + opener.size();
        if (next == document.size()) return at;
        char c = document[next];
        if (IsBlank(c) || c == '>' || c == '/') return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string ReadDocumentText(const std::string& path) {
    std::error_code error;
    // The error_code overload keeps a missing path from throwing a filesystem error, so every
    // failure surfaces as the runtime_error below.
    if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error("not a regular file: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Binary mode keeps the bytes untranslated for the encoding checks.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    if (HasUtf16ByteOrderMark(bytes)) return vk::decode_utf16(bytes);
    std::string_view text(bytes);
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
    return vk::to_valid_utf8(text);
}

std::optional<std::string> FindFirstElementText(std::string_view document, std::string_view tag) {
    const std::string opener = "<" + std::string(tag);
    std::size_t start = FindTag(document, opener, 0);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t startEnd = TagEnd(document, start + opener.size());
    if (startEnd == std::string_view::npos) return std::string(document.substr(start));
    // The character before ">" is "/" only for a self-closing tag, e.g. <ActivationRules/>, which
    // is then returned on its own.
    if (document[startEnd - 2] == '/') return std::string(document.substr(start, startEnd - start));
    const std::string closer = "</" + std::string(tag);
    for (std::size_t at = document.find(closer, startEnd); at != std::string_view::npos;
         at = document.find(closer, at + 1)) {
        // Blanks are allowed before ">", so "</ActivationRules >" closes; a longer name such as
        // "</ActivationRulesX>" fails the ">" test and the search continues.
        std::size_t i = at + closer.size();
        while (i < document.size() && IsBlank(document[i])) ++i;
        if (i < document.size() && document[i] == '>') return std::string(document.substr(start, i + 1 - start));
    }
    return std::string(document.substr(start));
}
