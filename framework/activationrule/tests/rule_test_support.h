// Rule and validation documents for the activation-rule tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace rule_test {

// validation.xml as the validation step writes it, with a PCI device and a non-PCI device.
inline const std::string kValidationXml = R"(<?xml version="1.0" encoding="utf-8"?>
<TQXValidation lang="en">
  <System systemID="0x0A2B" />
  <Device display="NIC" vendorID="14E4" deviceID="1657" subVendorID="1028" subDeviceID="1F5B">
    <Application display="NIC firmware" version="1.9.0" componentType="FRMW">
      <Package version="1.10.0" />
    </Application>
    <Validation result="true" type="info">
      <Message>newer</Message>
    </Validation>
  </Device>
  <Device display="BIOS" componentID="159">
    <Application display="BIOS" version="2.3.4" componentType="BIOS">
      <Package version="2.3.4" />
    </Application>
  </Device>
  <TargetCompareState>1</TargetCompareState>
</TQXValidation>
)";

inline std::string Rules(const std::string& body) { return "<ActivationRules>" + body + "</ActivationRules>"; }

inline std::string Rule(const std::string& index, const std::string& body, const std::string& message = "") {
    std::string text = "<Rule index=\"" + index + "\" name=\"rule" + index + "\">";
    if (!message.empty()) text += "<Message text=\"" + message + "\"/>";
    return text + body + "</Rule>";
}

// A one-device validation.xml with the given installed and packaged versions.
inline std::string ValidationWithVersions(const std::string& installed, const std::string& packaged) {
    return "<TQXValidation><Device componentID=\"7\"><Application componentType=\"FRMW\" version=\"" + installed +
           "\"><Package version=\"" + packaged + "\"/></Application></Device></TQXValidation>";
}

// A fresh folder under /tmp, removed with its content at the end of the scope.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/activationrule-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace rule_test
