// Reading package.xml and validation.xml as UTF-8 text for libxml2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The whole file as UTF-8: UTF-16 with a byte-order mark (little- or big-endian) is converted,
// a UTF-8 byte-order mark is dropped and invalid sequences become U+FFFD. Throws
// std::runtime_error when the path is not a readable regular file.
std::string ReadDocumentText(const std::string& path);

// The first element named `tag`: its start tag through the first following end tag of that
// name (a start tag closed by "/>" alone). An element whose end is missing runs to the end of
// the document. Nothing when no start tag carries that name.
std::optional<std::string> FindFirstElementText(std::string_view document, std::string_view tag);
