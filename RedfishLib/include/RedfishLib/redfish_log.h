// The Redfish library's log call and its JSON and header helpers.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <map>
#include <string>

extern const std::string APPLY_TIME_ON_RESET;   // "OnReset"
extern const std::string APPLY_TIME_IMMEDIATE;  // "Immediate"

// HTTP header names are matched without regard to letter case: "location" finds "Location".
struct HeaderNameLess {
    static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return Lower(x) < Lower(y); });
    }
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// One line to the base logger; the text is cut after 4,095 characters.
void RedfishLibLog(const char* sourceFile, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define RF_LOG(...) RedfishLibLog(__FILE__, __LINE__, __VA_ARGS__)

// The member's value as the JSON printer writes it, without one pair of quotes; "" when the
// member (looked up ignoring case) is missing or null.
std::string GetJsonStringValue(const cJSON* object, const char* memberName);
std::string StripQuotes(const std::string& text);
std::string RemoveBlanks(const std::string& text);
std::string FormatHex(const std::string& text);
// Splits a raw response header block into name -> value; the first occurrence of a name (in any
// letter case) wins.
void ParseHeaderBlock(const std::string& headerText, HeaderMap& headerMap);
