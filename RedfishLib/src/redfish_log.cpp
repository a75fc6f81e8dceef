/*
 * Logging and text helpers for the Redfish code: a printf-style logger that passes formatted lines
 * to the base logger, plus converters for quoted JSON values, header lines and hex display.
 */
#include "RedfishLib/redfish_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vk_VKBaseUtils/BaseLogger.h"

const std::string APPLY_TIME_ON_RESET = "OnReset";
const std::string APPLY_TIME_IMMEDIATE = "Immediate";

namespace {
constexpr std::size_t kLogBufferSize = 4096;
}

void RedfishLibLog(const char* sourceFile, int line, const char* format, ...) {
    // Output past 4095 characters is cut by vsnprintf, which still terminates the string.
    char buffer[kLogBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    CBaseLogger::GetInstance().Log(sourceFile, static_cast<std::uint32_t>(line), std::string(buffer));
}

std::string StripQuotes(const std::string& text) {
    // Removes only one pair of surrounding double quotes; a single quote character (size 1) comes
    // back unchanged.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

std::string RemoveBlanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

std::string FormatHex(const std::string& text) {
    std::istringstream stream(text);
    std::uint32_t value = 0;
    // Reads a decimal number, so "255" becomes "00ff" and text that does not start with a number,
    // such as "abc", becomes "0000".
    if (!(stream >> value)) value = 0;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04x", value);
    return buffer;
}

std::string GetJsonStringValue(const cJSON* object, const char* memberName) {
    const cJSON* member = cJSON_GetObjectItem(object, memberName);
    if (member == nullptr) return "";
    char* printed = cJSON_Print(member);
    if (printed == nullptr) return "";
    std::string text(printed);
    cJSON_free(printed);
    // A JSON null is treated as absent; numbers and booleans come back as printed text, e.g. true.
    if (text.empty() || text == "null") return "";
    return StripQuotes(text);
}

void ParseHeaderBlock(const std::string& headerText, HeaderMap& headerMap) {
    HeaderMap parsed;
    std::size_t start = 0;
    while (start < headerText.size()) {
        std::size_t end = headerText.find('\n', start);
        if (end == std::string::npos) end = headerText.size();
        const std::string line = headerText.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        // Lines without a colon, such as an HTTP status line, are skipped; "Content-Type:
        // text/html" maps Content-Type to text/html once spaces and CR/LF are removed.
        if (line.empty() || colon == std::string::npos) continue;
        parsed.emplace(RemoveBlanks(line.substr(0, colon)), RemoveBlanks(line.substr(colon + 1)));
    }
    headerMap = std::move(parsed);
}
