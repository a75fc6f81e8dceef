/*
 * Turns scenario text into a Scenario and chooses the answer to each request at run time.
 * parse_scenario reads the text line by line and drops anything after '#'. It hands "on" lines to
 * parse_rule, which separates the byte pattern from the comma-separated answers that parse_answer
 * reads, and it hands "usbnic" lines to the USB NIC settings parser. answer_request walks the
 * rules in file order, tests each with matches, and advances the matching rule's counter. The
 * Scenario is therefore mutable state shared by every request the simulator answers.
 */
#include "scenario.h"

#include <cstdlib>
#include <sstream>

#include "ipmi_rig/wire.h"

namespace vk::bmc_sim {
namespace {

// The single byte answered when no rule matches and no USB NIC model is configured.
constexpr std::uint8_t kInvalidCommand = 0xC1;

// Rejects empty words, trailing text and negative values; NaN also fails the final comparison.
// "12" and "0.5" pass, "12ms" and "-1" do not.
bool parse_number(const std::string& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0' && out >= 0;
}

// One answer: [stale] [late] [delay MS] (none | fail ERRNO | long N | CC [DATA...]).
bool parse_answer(const std::vector<std::string>& words, Answer& answer, std::string& error) {
    // Prefix flags may come in any order and may repeat, so "late stale delay 5 00" is accepted.
    // The loop stops at the first word that is none of them.
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        if (words[i] == "stale") {
            answer.stale_first = true;
        } else if (words[i] == "late") {
            answer.late = true;
        } else if (words[i] == "delay") {
            if (i + 1 >= words.size() || !parse_number(words[i + 1], answer.delay_ms)) {
                return error = "delay needs milliseconds", false;
            }
            ++i;
        } else {
            break;
        }
    }
    if (i >= words.size()) return error = "an answer is empty", false;
    const std::string& head = words[i];
    double number = 0;
    if (head == "model") {
        answer.kind = AnswerKind::Model;
        // The comma expression sets the error and yields false only when extra words follow.
        return i + 1 == words.size() || (error = "nothing may follow model", false);
    }
    if (head == "none") {
        answer.kind = AnswerKind::None;
        return i + 1 == words.size() || (error = "nothing may follow none", false);
    }
    if (head == "fail" || head == "long") {
        // Exactly one number must follow, and it must be at least 1. "fail 1.5" passes and
        // truncates to errno 1. The "long" minimum keeps room for the completion code that
        // handle_send writes into byte 0.
        if (i + 2 != words.size() || !parse_number(words[i + 1], number) || number < 1) {
            return error = head + " needs one positive number", false;
        }
        if (head == "fail") {
            answer.kind = AnswerKind::SendFails;
            answer.error = static_cast<int>(number);
        } else {
            answer.kind = AnswerKind::OverLong;
            answer.length = static_cast<std::size_t>(number);
        }
        return true;
    }
    // Anything else is read as hex bytes. The first byte is the completion code, so "00 01 02"
    // answers success with two data bytes.
    answer.kind = AnswerKind::Bytes;
    for (; i < words.size(); ++i) {
        std::uint8_t byte = 0;
        if (!ipmi_rig::parse_hex_byte(words[i], byte)) return error = "not a byte: " + words[i], false;
        answer.bytes.push_back(byte);
    }
    return true;
}

bool parse_rule(const std::vector<std::string>& words, Rule& rule, std::string& error) {
    // Index 0 holds the leading "on". Pattern words run up to "reply".
    std::size_t i = 1;
    for (; i < words.size() && words[i] != "reply"; ++i) {
        if (words[i] == "...") {
            rule.more_allowed = true;
            // "..." is valid only directly before "reply". Because it is skipped rather than
            // stored, it never counts toward the pattern length.
            if (i + 1 >= words.size() || words[i + 1] != "reply") return error = "... ends a pattern", false;
            continue;
        }
        std::uint8_t byte = 0;
        if (words[i] == "*")
            rule.pattern.push_back(-1);
        else if (ipmi_rig::parse_hex_byte(words[i], byte))
            rule.pattern.push_back(byte);
        else
            return error = "not a pattern byte: " + words[i], false;
    }
    // At least two bytes (netfn and cmd) are required, and either may be "*".
    if (rule.pattern.size() < 2) return error = "a pattern needs netfn and cmd", false;
    if (i >= words.size()) return error = "no reply", false;
    // The answers of a sequence stand between commas.
    std::string answers;
    // Words after "reply" are joined with spaces so commas can be found whether they stand alone
    // or stick to a word. "00 01, delay 5 00" splits into two answers.
    for (++i; i < words.size(); ++i) answers += words[i] + " ";
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = answers.find(',', start);
        Answer answer;
        const auto answer_words = ipmi_rig::split_words(
            answers.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // A trailing or doubled comma leaves an empty piece, which parse_answer rejects. Every
        // accepted rule therefore has at least one answer.
        if (!parse_answer(answer_words, answer, error)) return false;
        rule.answers.push_back(answer);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Without "...", the request length must equal the pattern length. With it, the request may be
// longer. Pattern 06 01 matches only [06 01]; "06 01 ..." also matches [06 01 AA].
bool matches(const Rule& rule, const std::vector<std::uint8_t>& request) {
    if (request.size() < rule.pattern.size()) return false;
    if (request.size() > rule.pattern.size() && !rule.more_allowed) return false;
    for (std::size_t i = 0; i < rule.pattern.size(); ++i) {
        if (rule.pattern[i] >= 0 && rule.pattern[i] != request[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Scenario> parse_scenario(const std::string& text, std::string& error) {
    Scenario scenario;
    // The first "device" line replaces the default device list, and later ones add to it. "device
    // none" leaves the list empty so every open is answered absent.
    bool devices_named = false;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counts every line, blank and comment-only ones included, so error messages point at the
        // real line in the file.
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto words = ipmi_rig::split_words(line);
        if (words.empty()) continue;
        std::string fault;
        // A "device" line with a word count other than two falls through to "unknown line".
        if (words[0] == "device" && words.size() == 2) {
            if (!devices_named) scenario.devices.clear();
            devices_named = true;
            if (words[1] != "none") scenario.devices.push_back(words[1]);
        } else if (words[0] == "on") {
            Rule rule;
            if (parse_rule(words, rule, fault)) scenario.rules.push_back(rule);
        } else if (words[0] == "usbnic") {
            if (!scenario.usbnic) scenario.usbnic.emplace();
            parse_usbnic_line(words, *scenario.usbnic, fault);
        } else {
            fault = "unknown line";
        }
        if (!fault.empty()) {
            error = "line " + std::to_string(number) + ": " + fault;
            return std::nullopt;
        }
    }
    return scenario;
}

Answer answer_request(Scenario& scenario, const std::vector<std::uint8_t>& request) {
    for (Rule& rule : scenario.rules) {
        if (!matches(rule, request)) continue;
        // The counter keeps growing past the end of the sequence, and the index is clamped to the
        // last answer. With answers A and B, the requests get A, B, B, B and so on. answers is
        // never empty after parsing, so size() - 1 cannot wrap.
        const std::size_t index = rule.matched < rule.answers.size() ? rule.matched : rule.answers.size() - 1;
        ++rule.matched;
        return rule.answers[index];
    }
    Answer unmatched;
    // A Model answer is resolved by the simulator through its USB NIC model.
    if (scenario.usbnic)
        unmatched.kind = AnswerKind::Model;
    else
        unmatched.bytes = {kInvalidCommand};
    return unmatched;
}

}  // namespace vk::bmc_sim
