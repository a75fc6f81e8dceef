// SPMessageFile: a message catalogue in the message-compiler text layout (UTF-16 with
// byte-order mark), read once per process and language, handing out messages by number with
// their numbered placeholders filled in.
#pragma once

#include <cstdint>
#include <vector>

#include "sp_library/sp_string.h"

class SPMessageFile {
public:
    // An empty language means "en".
    SPMessageFile(const SPString& file_name, const SPString& language);
    SPMessageFile(const SPMessageFile&) = default;
    SPMessageFile& operator=(const SPMessageFile&) = default;
    virtual ~SPMessageFile();

    // `count` wide zero-terminated texts follow; empty when the catalogue or number is missing.
    SPUString GetMessage(std::int32_t number, std::int32_t count, ...) const;
    SPUString GetMessage(std::int32_t number, const std::vector<SPUString>& arguments) const;

private:
    SPString m_key;
};

// The message of `number` in catalogue "mc.txt" (language "en") with one argument.
SPUString SPCatalogueMessage(std::int32_t number, const SPUString& argument);
