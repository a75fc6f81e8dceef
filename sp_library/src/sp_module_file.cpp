/*
 * Loads a module's whole text at construction. A missing path or folder, or an unopenable file,
 * becomes an SPException whose message comes from the catalogue. A failed read leaves the text
 * empty without throwing.
 */
#include "sp_library/sp_module_file.h"

#include "sp_file_reading.h"
#include "sp_library/sp_exception.h"
#include "sp_library/sp_message_file.h"

SPModule::~SPModule() = default;
SPException::~SPException() = default;

SPModuleFile::SPModuleFile(const SPString& path) : SPModule(path) {
    sp::detail::ReadResult read = sp::detail::read_text_file(path);
    if (read.status == sp::detail::ReadStatus::Missing) {
        throw SPException(kSPErrorFileMissing, SPCatalogueMessage(kSPErrorFileMissing, SPUString(path)));
    }
    if (read.status == sp::detail::ReadStatus::CannotOpen) {
        throw SPException(kSPErrorFileOpen, SPCatalogueMessage(kSPErrorFileOpen, SPUString(path)));
    }
    m_text = read.text;
    m_unicode = read.unicode;
}

SPModuleFile::~SPModuleFile() = default;
