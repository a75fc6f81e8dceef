// The two ways a Redfish request authenticates: user name and password, or a bearer token that
// the BMC issues to the host over IPMI.
#pragma once

#include <string>

class QRNUsbnicIPMIHelper;

// Common base so a connection record can refer to either kind.
class IQRNRedfishAuthMethod {
public:
    virtual ~IQRNRedfishAuthMethod() = default;
};

class IQRNRedfishBasicAuthMethod : public IQRNRedfishAuthMethod {
public:
    virtual std::string GetUserName() = 0;
    virtual std::string GetPassword() = 0;
};

class IQRNRedfishOAuthMethod : public IQRNRedfishAuthMethod {
public:
    // The token, or "" when none could be read.
    virtual std::string GetToken() = 0;
};

class QRNImplRedfishBasicAuthMethod : public IQRNRedfishBasicAuthMethod {
public:
    QRNImplRedfishBasicAuthMethod(std::string userName, std::string password);
    ~QRNImplRedfishBasicAuthMethod() override;
    std::string GetUserName() override { return userName_; }
    std::string GetPassword() override { return password_; }

private:
    std::string userName_;
    std::string password_;
};

// Holds no token: every GetToken asks the BMC afresh.
class QRNImplRedfishOAuthMethod : public IQRNRedfishOAuthMethod {
public:
    explicit QRNImplRedfishOAuthMethod(QRNUsbnicIPMIHelper& helper) : helper_(helper) {}
    std::string GetToken() override;

private:
    QRNUsbnicIPMIHelper& helper_;
};
