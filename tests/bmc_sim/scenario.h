// A BMC scenario: which device paths exist and how the BMC answers each request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usbnic_model.h"

namespace vk::bmc_sim {

// Model: the USB NIC model answers (completion code C1 for what it does not know).
enum class AnswerKind { Bytes, None, SendFails, OverLong, Model };

struct Answer {
    AnswerKind kind = AnswerKind::Bytes;
    std::vector<std::uint8_t> bytes;  // completion code, then data (Bytes)
    int error = 0;                    // errno of the send (SendFails)
    std::size_t length = 0;           // answer length, completion code included (OverLong)
    bool stale_first = false;         // a copy with another message id goes first
    bool late = false;                // held back until just before the next request's answer
    double delay_ms = 0;              // BMC time before the answer
};

struct Rule {
    std::vector<int> pattern;   // netfn, cmd, data bytes; -1 matches any byte
    bool more_allowed = false;  // "..." ends the pattern
    std::vector<Answer> answers;
    std::size_t matched = 0;  // requests this rule answered so far
};

struct Scenario {
    std::vector<std::string> devices{"/dev/ipmi0"};
    std::vector<Rule> rules;
    std::optional<UsbnicSettings> usbnic;  // set by any "usbnic" line
};

// Parses the scenario text; on failure `error` names the line and the fault.
std::optional<Scenario> parse_scenario(const std::string& text, std::string& error);

// The answer to one request (netfn, cmd, data): the next answer of the first matching rule,
// the rule's last one once its sequence is used up; a request no rule matches goes to the USB
// NIC model when the scenario has one, else gets 0xC1.
Answer answer_request(Scenario& scenario, const std::vector<std::uint8_t>& request);

}  // namespace vk::bmc_sim
