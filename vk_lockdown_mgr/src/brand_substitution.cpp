// The brand substitution of package texts: the BMC's manufacturer takes the maker's place.
#include <string_view>

#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::string_view kMakerName = "Orvane";
constexpr std::string_view kMakerLegalName = "Orvane, Inc.";
constexpr std::string_view kMakerSupportUrl = "http://support.orvane.com";

// Escapes a BMC text before it is put into package XML, so markup characters and line breaks
// cannot change the document's structure. For example, "A&B" becomes "A&amp;B" and a line feed
// becomes "&#xA;".
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

// Every non-overlapping occurrence, left to right, case-sensitive.
void replace_all(std::string& text, std::string_view search, std::string_view replacement) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(search); at != std::string::npos; at = text.find(search, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + search.size();
    }
    // With a non-empty search, from stays 0 only when nothing matched, so the text is left as it
    // was and not copied.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Default branding never changes a text. A manufacturer equal to the maker name, even with
// trailing spaces or tabs, counts as no change either.
bool brand_changes_text(const SEBrandInfo& info) {
    return info.branding_type != SEBrandingType::SEBTDefault &&
           without_trailing_blanks(info.manufacturer_name) != kMakerName;
}

bool same_brand_substitution(const SEBrandInfo& a, const SEBrandInfo& b) {
    // When either record changes nothing, the two match only if both change nothing. Otherwise the
    // three inserted texts must be byte-equal, and the untrimmed names are compared.
    if (!brand_changes_text(a) || !brand_changes_text(b)) return brand_changes_text(a) == brand_changes_text(b);
    return a.manufacturer_name == b.manufacturer_name && a.legal_name == b.legal_name && a.url == b.url;
}

void apply_brand(const SEBrandInfo& info, std::string& text) {
    if (!brand_changes_text(info)) {
        VK_LOG(DebugLog, "Default PM or no Identity Module installed, no need to process anything.");
        return;
    }
    const std::string manufacturer = xml_escape(info.manufacturer_name);
    const std::string legal_name = xml_escape(info.legal_name);
    const std::string url = xml_escape(info.url);
    // With no manufacturer name, two fixed phrases that contain the maker name are rewritten
    // first, so that removing the name below does not leave them broken.
    if (manufacturer.empty()) {
        replace_all(text, "orvaneVersion", "Version");
        replace_all(text, "Orvane recommends", "The service provider recommends");
    }
    // The legal name and the URL are replaced before the bare maker name. The legal name contains
    // the maker name, so replacing the name first would stop the legal name from ever matching.
    replace_all(text, kMakerLegalName, legal_name);
    replace_all(text, kMakerSupportUrl, url);
    replace_all(text, kMakerName, manufacturer);
    // Each product word is removed outright, wherever it occurs.
    for (std::string_view product_word : {"Talvex", "Ironwing", "Stonekeep", "Parimon"}) {
        replace_all(text, product_word, "");
    }
}

}  // namespace vk
