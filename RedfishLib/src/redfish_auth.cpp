/*
 * Basic auth keeps a user name and password and wipes both with explicit_bzero when destroyed;
 * token auth fetches a fresh OAuth token from the IPMI helper on each GetToken.
 */
#include "RedfishLib/redfish_auth.h"

#include <string.h>
#include <strings.h>

#include "RedfishLib/usbnic_ipmi_helper.h"

QRNImplRedfishBasicAuthMethod::QRNImplRedfishBasicAuthMethod(std::string userName, std::string password)
    : userName_(std::move(userName)), password_(std::move(password)) {}

QRNImplRedfishBasicAuthMethod::~QRNImplRedfishBasicAuthMethod() {
    explicit_bzero(userName_.data(), userName_.size());
    explicit_bzero(password_.data(), password_.size());
}

std::string QRNImplRedfishOAuthMethod::GetToken() { return helper_.GetOAuthToken(); }
