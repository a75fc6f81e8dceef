// "SPStatus" and its "Message" children, shared by inventory and execution-result documents.
#include <limits>

#include "vk_context_evaluator/inventory.h"
#include "vk_context_evaluator/xml_values.h"

namespace vk {

// Only the exact value "true" sets true, and any other value, such as "True" or "1", sets false.
// Without the attribute, result keeps its value, and if it repeats, the last one wins.
void read_status_result(bool& result, const XmlEvent& element) {
    for (const XmlAttribute& attribute : element.attributes) {
        if (attribute.local_name == "result") result = attribute.value == "true";
    }
}

// The id is parsed with int16 limits, and a value the parser rejects becomes 0. Text is not set
// here, and one message is appended for each element.
void push_status_message(std::vector<StatusMessage>& messages, const XmlEvent& element) {
    StatusMessage message;
    for (const XmlAttribute& attribute : element.attributes) {
        if (attribute.local_name != "id") continue;
        auto id = parse_decimal_signed(attribute.value, std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max());
        message.id = static_cast<std::int16_t>(id.value_or(0));
    }
    messages.push_back(std::move(message));
}

void write_value(DebugWriter& w, const StatusMessage& v) {
    w.begin_record("StatusMessage").field("text", v.text).field("id", v.id).end_record();
}

}  // namespace vk
