/*
 * Reader of the timing file: loads it once with libxml2 from a descriptor that
 * OpenTrustedFolderFile gave, then answers integer lookups from one settings node. The node is
 * found along root element, its first child whose name attribute is "Default", then that child's
 * first such child, and is cached once found. A value is the leading decimal digits of the
 * element's text. ReleaseDocument frees the tree and clears the cache and the loaded flag, so the
 * next Initialize reads the file again.
 */
#include "RVKIPMIXMLConfiguration.h"

#include <libxml/parser.h>

#include <cstring>

#include "folder_files.h"
#include "ipmi_log.h"

namespace {

constexpr char kConfigFileName[] = "RVKIPMIConfig.xml";
constexpr char kDefaultName[] = "Default";

// True when the element's attribute "name" is exactly "Default".
bool is_default_named(xmlNodePtr node) {
    // Text and comment nodes between elements never match.
    if (node->type != XML_ELEMENT_NODE) return false;
    xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"));
    if (name == nullptr) return false;
    // The comparison is exact and case-sensitive.
    const bool match = std::strcmp(reinterpret_cast<const char*>(name), kDefaultName) == 0;
    // xmlGetProp hands back a copy that the caller must free.
    xmlFree(name);
    return match;
}

xmlNodePtr first_default_child(xmlNodePtr parent) {
    // Only direct children are searched, and the first match wins; later "Default" siblings are
    // never used.
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (is_default_named(child)) return child;
    }
    return nullptr;
}

// Leading blanks, then decimal digits up to the first other character; 0 without digits.
std::int32_t leading_decimal(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    // 64 bits hold value * 10 + 9 for any value up to INT32_MAX, so the clamp below is reached
    // before any overflow. Examples: "  42abc" gives 42, "-5" gives 0 because a minus sign is not
    // a digit, "99999999999" gives INT32_MAX.
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

RVKIPMIXMLConfig::~RVKIPMIXMLConfig() { ReleaseDocument(); }

RVKIPMIXMLConfig& RVKIPMIXMLConfig::Instance() {
    // The name is relative to the working folder; SetConfigFile can change it before the first
    // load.
    static RVKIPMIXMLConfig instance(RVKString(kConfigFileName, RVKString::kModeUtf8));
    return instance;
}

bool RVKIPMIXMLConfig::Initialize() {
    const std::string file_name = m_fileName.GetUTF8String();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIXMLConfig::Initialize(%s) Entering", file_name.c_str());
    // A loaded document is kept even if the file name changed since.
    if (m_loaded) return true;
    bool ignored = false;
    // `ignored` tells a file that is there but refused from a missing one, so "File Not Found" is
    // not logged for a file whose notice was already given.
    const vk::UniqueFd file = rvkipmi::OpenTrustedFolderFile(file_name, ignored);
    if (file.valid()) {
        RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIXMLConfig::Initialize() File exist");
        // XML_PARSE_NONET forbids fetching anything over the network, and the two other flags keep
        // libxml2 from printing errors and warnings; xmlReadFd leaves the descriptor open, and
        // UniqueFd closes it when this block ends.
        m_document = xmlReadFd(file.get(), file_name.c_str(), nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (m_document == nullptr) {
            RVKIPMI_LOG(kRVKLogError, "Parse unsuccessful");
        } else {
            // After a parse failure the flag stays false, so the next Initialize tries the file
            // again.
            m_loaded = true;
        }
    } else if (!ignored) {
        RVKIPMI_LOG(kRVKLogError, "RVKIPMIXMLConfig::Initialize() - File Not Found");
    }
    RVKIPMI_LOG(kRVKLogError, "RVKIPMIXMLConfig::Initialize() Leaving");
    return m_loaded;
}

xmlNodePtr RVKIPMIXMLConfig::GetDefaultConfigNode() {
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIXMLConfig::GetDefaultConfigNode entering");
    // Only a found node is cached; a null result is searched for again on every call.
    if (m_settingsNode != nullptr) return m_settingsNode;
    xmlNodePtr root = m_document == nullptr ? nullptr : xmlDocGetRootElement(m_document);
    if (root == nullptr) {
        RVKIPMI_LOG(kRVKLogError, "RVKRoot is NULL");
        return nullptr;
    }
    xmlNodePtr device = first_default_child(root);
    if (device == nullptr) {
        RVKIPMI_LOG(kRVKLogInfo, "No default device configuration node found");
        return nullptr;
    }
    m_settingsNode = first_default_child(device);
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIXMLConfig::GetDefaultConfigNode leaving");
    return m_settingsNode;
}

bool RVKIPMIXMLConfig::GetConfigInt(const RVKString& key, std::int32_t& value) {
    const std::string name = key.GetUTF8String();
    RVKIPMI_LOG(kRVKLogInfo, "RVKIPMIXMLConfig::GetConfigInt(%s) Entering", name.c_str());
    // A lookup before any load tries to load the file first.
    if (!m_loaded && !Initialize()) {
        RVKIPMI_LOG(kRVKLogError, "IPMI configuration not initialized");
        return false;
    }
    xmlNodePtr settings = GetDefaultConfigNode();
    if (settings == nullptr) {
        RVKIPMI_LOG(kRVKLogError, "No default IPMI config found");
        return false;
    }
    // The first element whose tag equals the key wins; the match is case-sensitive.
    for (xmlNodePtr child = settings->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (std::strcmp(reinterpret_cast<const char*>(child->name), name.c_str()) != 0) continue;
        // xmlNodeGetContent joins the text of every descendant of the element.
        xmlChar* text = xmlNodeGetContent(child);
        // Empty text still counts as found and gives 0, so an empty RetryCount element sets 0.
        value = leading_decimal(text == nullptr ? "" : reinterpret_cast<const char*>(text));
        xmlFree(text);
        return true;
    }
    // A key that is not there returns false and leaves `value` as the caller set it.
    return false;
}

void RVKIPMIXMLConfig::SetConfigFile(const RVKString& name) { m_fileName = name; }

bool RVKIPMIXMLConfig::ReleaseDocument() {
    if (m_document != nullptr) xmlFreeDoc(m_document);
    m_document = nullptr;
    // The cached node points into the freed tree, so it is cleared with it.
    m_settingsNode = nullptr;
    m_loaded = false;
    return true;
}
