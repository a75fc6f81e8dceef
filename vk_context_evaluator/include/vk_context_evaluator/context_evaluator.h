// Entry points of the package description reader.
#pragma once

#include <string>
#include <string_view>

#include "vk_context_evaluator/package_update_elements.h"
#include "vk_context_evaluator/read_result.h"

namespace vk {

// Reads a UTF-16 package description file. Io when it cannot be read, Undecodable when it
// is not UTF-16 text, Malformed when the XML is not well-formed or ends early.
ReadResult<PackageXml> read_package_xml_file(const std::string& path);

// The same for the file's bytes already in memory.
ReadResult<PackageXml> read_package_xml_utf16(std::string_view bytes);

// Reads decoded package text: brand substitution on a copy, then the pull reader.
ReadResult<PackageXml> read_package_xml_text(std::string_view text);
// The same on a text the caller gives up: the substitution works on it in place.
ReadResult<PackageXml> read_package_xml_text(std::string&& text);

}  // namespace vk
