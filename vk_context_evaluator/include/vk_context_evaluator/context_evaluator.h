// Entry points of the package description reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vk_context_evaluator/package_update_elements.h"
#include "vk_context_evaluator/read_result.h"

namespace vk {

// Reads a UTF-16 package description file. Io when it cannot be read, Undecodable when it
// is not UTF-16 text, Malformed when the XML is not well-formed or ends early.
//
// The description is parsed once per run: when the file holds the very bytes of the last
// description read (here or by read_package_xml_entry), under the same brand, and that read
// logged nothing while parsing, the record read then is given again (its device list shared,
// not copied), with the same log lines and logger effects as a new read.
ReadResult<PackageXml> read_package_xml_file(const std::string& path);

// The package description of the payload archive's "package.xml" entry: the bytes decoded
// as UTF-16 without checks (the byte-order rule, an odd last byte ignored), the text kept
// for the logger, then read_package_xml_text's brand step and parse. Remembered and given
// again like read_package_xml_file; the text then is the one kept before.
struct PackageEntryRead {
    std::shared_ptr<const std::string> text;
    ReadResult<PackageXml> package;
};
PackageEntryRead read_package_xml_entry(std::string bytes);

// Drops the remembered description: the next read parses again.
void forget_remembered_package_xml();

// The same for the file's bytes already in memory.
ReadResult<PackageXml> read_package_xml_utf16(std::string_view bytes);

// Reads decoded package text: brand substitution on a copy, then the pull reader.
ReadResult<PackageXml> read_package_xml_text(std::string_view text);
// The same on a text the caller gives up: the substitution works on it in place.
ReadResult<PackageXml> read_package_xml_text(std::string&& text);

}  // namespace vk
