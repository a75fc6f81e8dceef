/*
 * Builds the name/value pairs used for XML attributes. A null name or value becomes empty text,
 * and values given as text are unescaped on the way in. GetText escapes the value again and yields
 * a space-padded name="value" fragment.
 */
#include "sp_library/sp_attribute_pair.h"

#include "sp_library/sp_xml_object.h"

SPAttributePair::SPAttributePair(const char* name) : m_name(name == nullptr ? "" : name) {}
SPAttributePair::SPAttributePair(const char* name, std::int32_t value)
    : m_name(name == nullptr ? "" : name), m_value(value) {}
SPAttributePair::SPAttributePair(const char* name, std::int32_t value, SPDecimalForm form)
    : m_name(name == nullptr ? "" : name), m_value(value, form) {}
SPAttributePair::SPAttributePair(const char* name, const char* value)
    : m_name(name == nullptr ? "" : name), m_value(SPXMLObject::Unescape(SPUString(value == nullptr ? "" : value))) {}

void SPAttributePair::SetValue(const SPUString& value) { m_value = SPXMLObject::Unescape(value); }

SPUString SPAttributePair::GetText() const {
    // A pair missing either its name or its value writes nothing at all, so an attribute with an
    // empty value is dropped from the element.
    if (m_name.empty() || m_value.empty()) return SPUString();
    return SPUString(L" " + SPUString(m_name) + L"=\"" + SPXMLObject::Escape(m_value) + L"\" ");
}
