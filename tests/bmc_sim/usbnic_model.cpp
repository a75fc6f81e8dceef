/*
 * Models a USB NIC behind the BMC. parse_usbnic_line fills UsbnicSettings from scenario lines, and
 * answer() compares a request's leading bytes against fixed patterns in order. It returns a
 * completion code plus data, or nullopt for an unknown request. Some requests change the settings
 * (link state, addresses). When a network namespace is set, the model mirrors these changes in a
 * real veth pair by running the ip tool. Every change and ip failure is reported through the
 * journal callback. The link is created lazily by the first answer and removed by the destructor.
 */
#include "usbnic_model.h"

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipmi_rig/wire.h"

extern char** environ;

namespace vk::bmc_sim {
namespace {

constexpr std::uint8_t kInvalidCommand = 0xC1;
constexpr std::uint8_t kLinkOn = 0x01;
constexpr std::uint8_t kLinkOff = 0x40;
constexpr std::uint8_t kLinkOffTierF = 0x00;
constexpr std::uint8_t kSwitchOn = 0x15;
constexpr std::uint8_t kSelectBmcAddress = 0x04;
constexpr std::uint8_t kSelectHostAddress = 0x14;
constexpr std::size_t kTextField = 16;
constexpr char kPrefix4[] = "/24";
constexpr char kPrefix6[] = "/64";

// Request bytes against a pattern; -1 matches any byte. The request may be longer.
bool starts(const std::vector<std::uint8_t>& request, std::initializer_list<int> pattern) {
    if (request.size() < pattern.size()) return false;
    std::size_t i = 0;
    for (int byte : pattern) {
        if (byte >= 0 && request[i] != byte) return false;
        ++i;
    }
    return true;
}

// Completion code 00 and `count` data bytes of 0.
std::vector<std::uint8_t> data_answer(std::size_t count) { return std::vector<std::uint8_t>(count + 1, 0); }

std::string text_field(const std::vector<std::uint8_t>& request, std::size_t at) {
    std::string text;
    for (std::size_t i = at; i < request.size() && i < at + kTextField && request[i] != 0; ++i) {
        text += static_cast<char>(request[i]);
    }
    return text;
}

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. errno is cleared first so ERANGE
// can only come from this call. `limit` is 0xFF for one byte or 0xFFFF for two.
bool parse_byte_number(const std::string& word, unsigned long limit, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(word.c_str(), &end, 0);
    return !word.empty() && *end == '\0' && errno == 0 && out <= limit;
}

}  // namespace

bool parse_usbnic_line(const std::vector<std::string>& words, UsbnicSettings& settings, std::string& error) {
    // The line must be exactly "usbnic KEY VALUE". A known key with an unacceptable value falls
    // through to the unknown-setting error.
    if (words.size() != 3) return error = "usbnic needs a key and a value", false;
    const std::string& key = words[1];
    const std::string& value = words[2];
    unsigned long number = 0;
    if (key == "state" && (value == "on" || value == "off")) {
        settings.on = value == "on";
    } else if (key == "type" && (value == "havrik" || value == "openbmc")) {
        settings.havrik = value == "havrik";
    } else if (key == "generation" && parse_byte_number(value, 0xFF, number)) {
        settings.generation_code = static_cast<std::uint8_t>(number);
    } else if (key == "address") {
        settings.address = value;
    } else if (key == "address6") {
        in6_addr probe{};
        // The IPv6 address is checked here, so a bad one is reported against its scenario line.
        if (inet_pton(AF_INET6, value.c_str(), &probe) != 1) return error = "not an IPv6 address: " + value, false;
        settings.address6 = value;
    } else if (key == "port" && parse_byte_number(value, 0xFFFF, number)) {
        settings.port = static_cast<std::uint16_t>(number);
    } else if (key == "token") {
        settings.token = value;
    } else if (key == "token-payload" && parse_byte_number(value, 0xFFFF, number)) {
        settings.token_payload = static_cast<std::uint16_t>(number);
    } else if (key == "lockdown" && (value == "0" || value == "1")) {
        settings.locked = value == "1";
    } else if (key == "netns") {
        settings.netns = value;
    } else if (key == "host-if") {
        settings.host_interface = value;
    } else if (key == "bmc-if") {
        settings.bmc_interface = value;
    } else {
        return error = "unknown usbnic setting: " + key + " " + value, false;
    }
    return true;
}

UsbnicModel::UsbnicModel(UsbnicSettings settings, Journal journal)
    : settings_(std::move(settings)), journal_(std::move(journal)) {}

UsbnicModel::~UsbnicModel() {
    // Removing the link also journals its removal, so the journal must still be writable at this
    // point.
    if (link_present_) remove_link();
}

std::optional<std::vector<std::uint8_t>> UsbnicModel::answer(const std::vector<std::uint8_t>& r) {
    // A link that is on from the start appears with the first request, once the test's
    // namespace exists.
    sync_link();
    // Answers 8 data bytes with the link state in data byte 7.
    if (starts(r, {0x30, 0xCF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00})) {
        auto bytes = data_answer(8);
        bytes[1 + 7] = settings_.on ? kLinkOn : kLinkOff;
        return bytes;
    }
    if (starts(r, {0x30, 0xCF, 0x01, 0x02, 0x1E, 0x00, 0x00, 0x00, 0x01})) {
        auto bytes = data_answer(35);
        // When the link is off, this answer uses kLinkOffTierF rather than kLinkOff. A set
        // address6 fills data bytes 9 to 24, and data bytes 31 to 34 become FF.
        bytes[1 + 7] = settings_.on ? kLinkOn : kLinkOffTierF;
        in6_addr address{};
        if (!settings_.address6.empty() && inet_pton(AF_INET6, settings_.address6.c_str(), &address) == 1) {
            std::memcpy(&bytes[1 + 9], address.s6_addr, 16);
            std::fill(bytes.begin() + 1 + 31, bytes.begin() + 1 + 35, 0xFF);
        }
        return bytes;
    }
    if (starts(r, {0x2E, 0x02, -1, -1, -1, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xFF})) {
        auto bytes = data_answer(22);
        // The port goes low byte first, so 0x1F90 is sent as 90 1F.
        bytes[1 + 20] = static_cast<std::uint8_t>(settings_.port & 0xFF);
        bytes[1 + 21] = static_cast<std::uint8_t>(settings_.port >> 8);
        return bytes;
    }
    if (starts(r, {0x30, 0xD6, 0x01, 0x00}) && r.size() == 8) {
        const std::size_t length = settings_.address.size() + 1;
        if (r[4] == 0x01 && r[5] == 0x00) {
            auto bytes = data_answer(6);
            // This length is sent high byte first in data bytes 4 and 5, so 9 is sent as 00 09.
            bytes[1 + 4] = static_cast<std::uint8_t>(length >> 8);
            bytes[1 + 5] = static_cast<std::uint8_t>(length & 0xFF);
            return bytes;
        }
        const std::size_t asked = r[4] + 256u * r[5];
        auto bytes = data_answer(7);
        for (std::size_t i = 0; i < std::min(asked, length); ++i) {
            bytes.push_back(i < settings_.address.size() ? static_cast<std::uint8_t>(settings_.address[i]) : 0);
        }
        return bytes;
    }
    if (starts(r, {0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00}) && r.size() == 12) {
        // Only the exact kSwitchOn value turns the link on; any other final byte turns it off.
        return switch_link(r[11] == kSwitchOn);
    }
    if (starts(r, {0x30, 0xCF, 0x00, 0x02, 0x18, 0x00, 0x00, 0x00, 0x18, 0x00, 0x01}) && r.size() == 32) {
        std::array<std::uint8_t, 16> address{};
        std::copy(r.begin() + 12, r.begin() + 28, address.begin());
        // The 16 address bytes in r[12..27] are applied before the link switches, so a link
        // created here starts with the new address.
        if (r[11] != 0) set_pass_through(address);
        return switch_link(r[11] != 0);
    }
    if (starts(r, {0x30, 0xCF, 0x00, -1, 0x10, 0x00}) && r.size() == 24) {
        const std::string text = text_field(r, 8);
        // The selector in r[6] decides what happens. A host address is only journaled, a BMC
        // address is stored and applied, and any other selector is journaled as default without
        // changing the stored address.
        if (r[6] == kSelectHostAddress) {
            journal_("usbnic host-address " + text);
        } else if (r[6] == kSelectBmcAddress) {
            set_address(text);
        } else {
            journal_("usbnic bmc-address default");
        }
        return data_answer(0);
    }
    // These requests are acknowledged with an empty success answer and change nothing.
    if (starts(r, {0x30, 0xCF, 0x00, -1, 0x04, 0x00, 0x24}) || starts(r, {0x30, 0xCF, 0x00, 0x00, 0x02, 0x00, 0x28}) ||
        starts(r, {0x30, 0xD6, 0x00, 0x06})) {
        return data_answer(0);
    }
    if (starts(r, {0x30, 0xD6, 0x01, 0x06}) && r.size() == 8) {
        // The buffer is a two-byte payload length, low byte first, followed by the token. The
        // length defaults to the token size plus 2.
        const std::uint16_t payload =
            settings_.token_payload.value_or(static_cast<std::uint16_t>(settings_.token.size() + 2));
        std::vector<std::uint8_t> buffer{static_cast<std::uint8_t>(payload & 0xFF),
                                         static_cast<std::uint8_t>(payload >> 8)};
        buffer.insert(buffer.end(), settings_.token.begin(), settings_.token.end());
        const std::size_t count = r[4] + 256u * r[5];
        const std::size_t offset = r[6] + 256u * r[7];
        auto bytes = data_answer(5);
        // A slice of the buffer goes after five zero data bytes. For token "abc" the buffer is 05
        // 00 61 62 63, and offset 1 with count 2 returns 00 61. An offset past the end returns no
        // slice.
        for (std::size_t i = offset; i < buffer.size() && i < offset + count; ++i) bytes.push_back(buffer[i]);
        return bytes;
    }
    if (starts(r, {0x30, 0xD0, 0x01, 0x29})) {
        auto bytes = data_answer(8);
        bytes[1 + 7] = settings_.locked ? 1 : 0;
        return bytes;
    }
    if (starts(r, {0x30, 0xA2, 0x10})) {
        // An "openbmc" type gets the 0xC1 byte, and only "havrik" gets a success answer.
        if (!settings_.havrik) return std::vector<std::uint8_t>{kInvalidCommand};
        return data_answer(1);
    }
    // The request must be exactly two bytes. The generation code goes in data byte 5.
    if (r.size() == 2 && starts(r, {0x30, 0xBD})) {
        auto bytes = data_answer(6);
        bytes[1 + 5] = settings_.generation_code;
        return bytes;
    }
    // The simulator turns nullopt into 0xC1.
    return std::nullopt;
}

std::vector<std::uint8_t> UsbnicModel::switch_link(bool on) {
    // The switch is journaled even when the state is already the requested one. In that case
    // sync_link does nothing.
    journal_(std::string("usbnic switch ") + (on ? "on" : "off"));
    settings_.on = on;
    sync_link();
    return data_answer(0);
}

void UsbnicModel::set_address(const std::string& address) {
    settings_.address = address;
    journal_("usbnic bmc-address " + address);
    // A live far end is re-addressed immediately, and without a link the address waits for
    // create_link.
    if (link_present_) address_far_end();
}

// An IPv6 address, or an IPv4 address in the first four bytes; all zero changes nothing.
void UsbnicModel::set_pass_through(const std::array<std::uint8_t, 16>& bytes) {
    const bool v4 = std::all_of(bytes.begin() + 4, bytes.end(), [](std::uint8_t b) { return b == 0; });
    if (v4 && std::all_of(bytes.begin(), bytes.begin() + 4, [](std::uint8_t b) { return b == 0; })) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (v4) {
        inet_ntop(AF_INET, bytes.data(), text, sizeof text);
        if (settings_.address != text) set_address(text);
        return;
    }
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    if (settings_.address6 == text) return;
    settings_.address6 = text;
    journal_("usbnic bmc-address6 " + settings_.address6);
    if (link_present_) address_far_end();
}

void UsbnicModel::sync_link() {
    // Without a namespace the model only tracks the state and touches no real interfaces.
    if (settings_.netns.empty()) return;
    if (settings_.on && !link_present_) create_link();
    if (!settings_.on && link_present_) remove_link();
}

void UsbnicModel::create_link() {
    const std::string& ns = settings_.netns;
    // Creates the veth pair with the host end in the current namespace and the peer moved into the
    // test's namespace. link_present_ is set only on success, so a failed add is retried at the
    // next sync.
    if (!ip({"link", "add", settings_.host_interface, "type", "veth", "peer", "name", settings_.bmc_interface, "netns",
             ns})) {
        return;
    }
    link_present_ = true;
    ip({"-n", ns, "link", "set", "lo", "up"});
    ip({"-n", ns, "link", "set", settings_.bmc_interface, "up"});
    address_far_end();
    journal_("usbnic link up " + settings_.host_interface + " " + ns + " " + settings_.bmc_interface);
}

void UsbnicModel::remove_link() {
    // The flag is cleared first, so a failed delete is not retried later.
    link_present_ = false;
    // The far end goes with it.
    ip({"link", "del", settings_.host_interface});
    journal_("usbnic link down " + settings_.host_interface);
}

void UsbnicModel::address_far_end() {
    const std::string& ns = settings_.netns;
    // Flushing first stops old addresses from piling up when the address changes.
    ip({"-n", ns, "addr", "flush", "dev", settings_.bmc_interface});
    if (!settings_.address.empty())
        ip({"-n", ns, "addr", "add", settings_.address + kPrefix4, "dev", settings_.bmc_interface});
    if (!settings_.address6.empty()) {
        // "nodad" makes the IPv6 address usable without waiting for duplicate address detection.
        ip({"-n", ns, "addr", "add", settings_.address6 + kPrefix6, "dev", settings_.bmc_interface, "nodad"});
    }
}

bool UsbnicModel::ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, which outlives the spawn and the wait.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    // posix_spawnp searches PATH and returns its error code instead of setting errno.
    if (const int error = posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ); error != 0) {
        std::fprintf(stderr, "bmc_sim: cannot run %s: %s\n", line.c_str(), std::strerror(error));
        journal_("usbnic failed " + line);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // A nonzero exit or a death by signal counts as failure. It is logged and journaled so a test
    // can see it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bmc_sim: %s failed\n", line.c_str());
        journal_("usbnic failed " + line);
        return false;
    }
    return true;
}

}  // namespace vk::bmc_sim
