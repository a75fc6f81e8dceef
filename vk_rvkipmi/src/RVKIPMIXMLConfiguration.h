// Reader of the optional timing file "RVKIPMIConfig.xml" (relative to the working folder):
// root > first child with name="Default" > its first child with name="Default" holds the
// elements RetryCount, PollingInterval, PollingCount and RetryInterval.
#pragma once

#include <libxml/tree.h>

#include <cstdint>

#include "rvk_utility/rvk_string.h"

class IRVKIPMIConfiguration {
public:
    virtual bool Initialize() = 0;
    virtual bool GetConfigInt(const RVKString& key, std::int32_t& value) = 0;
    virtual void SetConfigFile(const RVKString& name) = 0;
    virtual ~IRVKIPMIConfiguration() = default;
    virtual bool ReleaseDocument() = 0;
};

class RVKIPMIXMLConfig : public IRVKIPMIConfiguration {
public:
    explicit RVKIPMIXMLConfig(const RVKString& file_name) : m_fileName(file_name) {}
    RVKIPMIXMLConfig(const RVKIPMIXMLConfig&) = delete;
    RVKIPMIXMLConfig& operator=(const RVKIPMIXMLConfig&) = delete;
    ~RVKIPMIXMLConfig() override;

    // True when the file was found and parsed (now or earlier).
    bool Initialize() override;
    // The settings node's child element named `key`, its text read as a decimal number.
    bool GetConfigInt(const RVKString& key, std::int32_t& value) override;
    // A document already loaded stays in use.
    void SetConfigFile(const RVKString& name) override;
    bool ReleaseDocument() override;
    xmlNodePtr GetDefaultConfigNode();

    // The process-wide reader, named "RVKIPMIConfig.xml".
    static RVKIPMIXMLConfig& Instance();

private:
    RVKString m_fileName;
    bool m_loaded = false;
    xmlDocPtr m_document = nullptr;
    xmlNodePtr m_settingsNode = nullptr;
};
