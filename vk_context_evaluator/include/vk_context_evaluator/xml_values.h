// Attribute access and value parsing shared by the document readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vk_context_evaluator/xml_event_reader.h"

namespace vk {

// Unsigned decimal: an optional leading "+", then digits 0-9 only; no overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);
// Signed decimal: an optional "+" or "-", then digits 0-9 only; within [min, max].
std::optional<std::int64_t> parse_decimal_signed(std::string_view text, std::int64_t min, std::int64_t max);

// Logs an attribute that the element's table does not name: a line feed, "default() " and
// the attribute's name.
void log_unnamed_attribute(std::string_view name);

// Hands each attribute (local name, value) to `handler` in document order; an attribute for
// which the handler returns false is logged as unnamed.
template <typename Handler>
void read_attributes(const XmlEvent& event, Handler&& handler) {
    for (const XmlAttribute& attribute : event.attributes) {
        if (!handler(std::string_view(attribute.local_name), std::string_view(attribute.value))) {
            log_unnamed_attribute(attribute.name);
        }
    }
}

}  // namespace vk
