#include "vk_context_evaluator/context_evaluator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "package_reading.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/sha256.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/document_input.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/document_read.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

// The file's bytes are dropped as soon as they are decoded: a large description is held
// once as bytes or once as text, never both while it is parsed.
ReadResult<std::string> decode_package_bytes(std::string bytes) {
    ReadResult<std::string> text = decode_utf16_document(bytes);
    std::string().swap(bytes);
    if (!text) VK_LOG(DebugLog, "package.xml is not UTF-16 text: {}", PackageText(text.error().description));
    return text;
}

std::optional<Sha256Digest> digest_of(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

// The digest of a document read in pieces (no copy of a large file is held); an Io error as
// read_file_bytes gives it when the file cannot be opened or read, or is not a regular file.
ReadResult<std::optional<Sha256Digest>> digest_of_file(const std::string& path) {
    const OpenedDocument opened = open_document_logged(path);
    if (opened.result == BoundedRead::NotRegular) {
        return ReadError{ReadErrorKind::Io, opened.error_number, path + " is not a regular file"};
    }
    if (opened.result != BoundedRead::Ok) {
        return ReadError{ReadErrorKind::Io, opened.error_number, errno_text(opened.error_number)};
    }
    Sha256 sha;
    if (int error = sha256_update_from(opened.fd.get(), sha))
        return ReadError{ReadErrorKind::Io, error, errno_text(error)};
    return sha.finish();
}

// The last description read, with what is needed to give it again as a new read would.
struct Remembered {
    Sha256Digest digest{};
    SEBrandInfo brand;
    PackageXml package;
    std::vector<std::string> component_types;  // handed to the logger while parsing
    std::weak_ptr<const std::string> text;     // the archive entry's decoded text, while kept
    bool utf16_document = false;               // decode_utf16_document accepts the bytes
};

std::mutex g_remembered_mutex;
std::optional<Remembered> g_remembered;

std::optional<Remembered> remembered_for(const std::optional<Sha256Digest>& digest) {
    if (!digest) return std::nullopt;
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    if (!g_remembered || g_remembered->digest != *digest) return std::nullopt;
    return g_remembered;
}

bool has_remembered() {
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    return g_remembered.has_value();
}

void remember(Remembered entry) {
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    g_remembered = std::move(entry);
}

// The brand step of a read whose text is not needed: the same log lines and logger effects
// as the step and the parse of the remembered read. False when the brand may differ now, so
// the text must be parsed after all; `brand` then holds the record to apply (if any).
bool repeat_remembered_read(const Remembered& remembered, std::optional<SEBrandInfo>& brand) {
    VK_LOG(DebugLog, " update_brand_details start");
    brand = brand_record_for_package_text();
    if (!brand || !same_brand_substitution(*brand, remembered.brand)) return false;
    std::string unchanged;
    apply_brand(*brand, unchanged);
    VK_LOG(DebugLog, " update_brand_details end");
    for (const std::string& type : remembered.component_types) store_component_type_if_empty(type);
    return true;
}

// The rest of a read whose brand step has begun: the brand applied to the text (a copy
// only when it changes the text), then the parse. A parse that logged nothing is
// remembered under `digest`.
ReadResult<PackageXml> finish_read(const std::optional<SEBrandInfo>& brand, const std::string& text,
                                   const std::optional<Sha256Digest>& digest, bool utf16_document,
                                   const std::shared_ptr<const std::string>& kept_text) {
    std::string branded;
    const bool changes = brand && brand_changes_text(*brand);
    if (changes) branded = text;
    if (brand) apply_brand(*brand, branded);
    VK_LOG(DebugLog, " update_brand_details end");
    // The record remembered so far goes before another is built (once no caller holds it).
    forget_remembered_package_xml();
    Remembered entry;
    const std::uint64_t logged_before = log_message_count();
    ReadResult<PackageXml> parsed = detail::parse_package_xml_events(changes ? branded : text, &entry.component_types);
    if (parsed && brand && digest && log_message_count() == logged_before) {
        entry.digest = *digest;
        entry.brand = *brand;
        entry.package = parsed.value();
        entry.text = kept_text;
        entry.utf16_document = utf16_document;
        remember(std::move(entry));
    }
    return parsed;
}

}  // namespace

ReadResult<PackageXml> read_package_xml_file(const std::string& path) {
    std::optional<SEBrandInfo> brand;
    bool brand_step_taken = false;
    if (has_remembered()) {
        ReadResult<std::optional<Sha256Digest>> digest = digest_of_file(path);
        if (!digest) return digest.error();
        std::optional<Remembered> remembered = remembered_for(digest.value());
        if (remembered && remembered->utf16_document) {
            if (repeat_remembered_read(*remembered, brand)) return std::move(remembered->package);
            // The same bytes under another brand: parsed again, the brand step already taken.
            brand_step_taken = true;
        }
    }
    // The digest remembered is that of the bytes parsed, whatever the file held before.
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    const std::optional<Sha256Digest> digest = digest_of(bytes.value());
    ReadResult<std::string> text = decode_package_bytes(std::move(bytes).value());
    if (!text) return text.error();
    if (!brand_step_taken) {
        VK_LOG(DebugLog, " update_brand_details start");
        brand = brand_record_for_package_text();
    }
    return finish_read(brand, text.value(), digest, true, nullptr);
}

PackageEntryRead read_package_xml_entry(std::string bytes) {
    const std::optional<Sha256Digest> digest = digest_of(bytes);
    const bool utf16_document = is_utf16_document(bytes);
    std::optional<Remembered> remembered = remembered_for(digest);
    std::shared_ptr<const std::string> text = remembered ? remembered->text.lock() : nullptr;
    if (!text) {
        text = std::make_shared<const std::string>(decode_utf16(bytes));
        remembered.reset();
    }
    std::string().swap(bytes);
    std::optional<SEBrandInfo> brand;
    if (remembered) {
        if (repeat_remembered_read(*remembered, brand)) return {text, remembered->package};
    } else {
        VK_LOG(DebugLog, " update_brand_details start");
        brand = brand_record_for_package_text();
    }
    return {text, finish_read(brand, *text, digest, utf16_document, text)};
}

void forget_remembered_package_xml() {
    std::lock_guard<std::mutex> lock(g_remembered_mutex);
    g_remembered.reset();
}

ReadResult<PackageXml> read_package_xml_utf16(std::string_view bytes) {
    ReadResult<std::string> text = decode_package_bytes(std::string(bytes));
    if (!text) return text.error();
    return read_package_xml_text(std::move(text).value());
}

ReadResult<PackageXml> read_package_xml_text(std::string_view text) { return read_package_xml_text(std::string(text)); }

ReadResult<PackageXml> read_package_xml_text(std::string&& text) {
    std::string owned = std::move(text);
    VK_LOG(DebugLog, " update_brand_details start");
    get_brand_details(owned);
    VK_LOG(DebugLog, " update_brand_details end");
    return parse_package_xml_events(owned);
}

}  // namespace vk
