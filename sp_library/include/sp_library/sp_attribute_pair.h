// An attribute's name and value for SPXMLObject::MakeElement.
#pragma once

#include <cstdint>

#include "sp_library/sp_string.h"

class SPAttributePair {
public:
    SPAttributePair() = default;
    explicit SPAttributePair(const char* name);
    SPAttributePair(const char* name, std::int32_t value);                 // "%.4X"
    SPAttributePair(const char* name, std::int32_t value, SPDecimalForm);  // "%.4d"
    // The value is widened and its entity references replaced.
    SPAttributePair(const char* name, const char* value);

    SPString GetName() const { return m_name; }
    SPUString GetValue() const { return m_value; }
    // Entity references are replaced.
    void SetValue(const SPUString& value);
    // ` name="escaped value" ` when both are set, else empty.
    SPUString GetText() const;

private:
    SPString m_name;
    SPUString m_value;
};
