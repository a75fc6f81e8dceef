// SPModuleFile: a whole text file read into a wide text. A file that begins with a UTF-16
// byte-order mark (FF FE or FE FF) is read as UTF-16 of that byte order, any other file as UTF-8.
#pragma once

#include <cstdint>

#include "sp_library/sp_string.h"

class SPModule {
public:
    explicit SPModule(const SPString& name) : m_name(name) {}
    SPModule(const SPModule&) = default;
    SPModule& operator=(const SPModule&) = default;
    virtual ~SPModule();

    SPString GetName() const { return m_name; }

private:
    SPString m_name;
};

class SPModuleFile : public SPModule {
public:
    // Reads the file at once. Throws SPException 6047 when the path cannot be examined or is a
    // folder, 6046 when the file cannot be opened. Text that is not UTF-8 gives an empty text.
    explicit SPModuleFile(const SPString& path);
    ~SPModuleFile() override;

    SPUString GetText() const { return m_text; }
    // Whether the file began with a UTF-16 byte-order mark.
    bool IsUnicode() const { return m_unicode; }

private:
    SPUString m_text;
    bool m_unicode = false;
};
