// The BMC's USB network link as the simulator models it: the state the USB NIC commands read
// and change (link, IPv4 and IPv6 address, HTTPS port, bearer token, BMC kind, generation,
// lockdown) and, when a network namespace is named, a veth pair that stands for the link: it
// appears when the link is switched on (host end in the simulator's namespace, down and
// without address; far end in the named namespace, up, with the BMC's addresses) and goes when
// it is switched off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vk::bmc_sim {

struct UsbnicSettings {
    bool on = false;
    bool havrik = true;  // false: the OpenBMC-based controller (type query C1)
    std::uint8_t generation_code = 0x52;
    std::string address = "169.254.0.1";  // IPv4 address on the link (and the far end's)
    std::string address6;                 // IPv6 address named by the TierF status ("" none)
    std::uint16_t port = 443;
    std::string token = "sim-bearer-token";
    std::optional<std::uint16_t> token_payload;  // announced payload length (a lying one)
    bool locked = false;
    std::string netns;  // no veth without it
    std::string host_interface = "usb0";
    std::string bmc_interface = "bmcnic0";
};

// Parses one "usbnic KEY VALUE" line into the settings; false with `error` set.
bool parse_usbnic_line(const std::vector<std::string>& words, UsbnicSettings& settings, std::string& error);

class UsbnicModel {
public:
    using Journal = std::function<void(const std::string&)>;

    UsbnicModel(UsbnicSettings settings, Journal journal);
    ~UsbnicModel();
    UsbnicModel(const UsbnicModel&) = delete;
    UsbnicModel& operator=(const UsbnicModel&) = delete;

    // The answer (completion code and data) to a request the model knows; nothing otherwise.
    std::optional<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& request);

private:
    std::vector<std::uint8_t> switch_link(bool on);
    void set_address(const std::string& address);
    void set_pass_through(const std::array<std::uint8_t, 16>& bytes);
    // The veth follows the link state.
    void sync_link();
    void create_link();
    void remove_link();
    void address_far_end();
    bool ip(const std::vector<std::string>& arguments);

    UsbnicSettings settings_;
    Journal journal_;
    bool link_present_ = false;
};

}  // namespace vk::bmc_sim
