// Pull reader of execution-result documents.
#include "vk_context_evaluator/update.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "vk_common_utility/text/console.h"
#include "vk_common_utility/text/text.h"
#include "vk_context_evaluator/document_input.h"
#include "vk_context_evaluator/xml_values.h"

namespace vk {
namespace {

// Paths as built by ElementPath: a slash before each local name, starting at the root element.
// They are compared whole, so a Message element anywhere else matches none of them.
constexpr std::string_view kRoot = "/TQXExecution";
constexpr std::string_view kDevice = "/TQXExecution/Device";
constexpr std::string_view kApplication = "/TQXExecution/Device/Application";
constexpr std::string_view kApplicationStatus = "/TQXExecution/Device/Application/SPStatus";
constexpr std::string_view kApplicationMessage = "/TQXExecution/Device/Application/SPStatus/Message";
constexpr std::string_view kPackage = "/TQXExecution/Device/Application/Package";
constexpr std::string_view kStatus = "/TQXExecution/SPStatus";
constexpr std::string_view kStatusMessage = "/TQXExecution/SPStatus/Message";
constexpr std::string_view kRebootRequired = "/TQXExecution/RebootRequired";

// Attributes a row does not name are ignored without a message in this document.
template <typename Handler>
void read_known_attributes(const XmlEvent& element, Handler&& handler) {
    // Each attribute reaches the handler by its local name, so a namespace prefix does not change
    // which field it fills; handlers return nothing and skip names they do not match.
    for (const XmlAttribute& attribute : element.attributes) handler(attribute.local_name, attribute.value);
}

UpdateDevice read_device(const XmlEvent& element) {
    UpdateDevice device;
    read_known_attributes(element, [&](const std::string& name, const std::string& value) {
        if (name == "vendorID")
            device.vendor_id = value;
        else if (name == "deviceID")
            device.device_id = value;
        else if (name == "subDeviceID")
            device.subdevice_id = value;
        else if (name == "subVendorID")
            device.subvendor_id = value;
        else if (name == "display")
            device.display = value;
        else if (name == "enum")
            device.enum_ = value;
        else if (name == "componentID") {
            // componentID must fit int16; malformed or out-of-range text gives 0. For example
            // "40000" fails the range test and stores 0, while "-5" stores -5.
            device.component_id =
                static_cast<std::int16_t>(parse_decimal_signed(value, std::numeric_limits<std::int16_t>::min(),
                                                               std::numeric_limits<std::int16_t>::max())
                                              .value_or(0));
        }
    });
    return device;
}

void element_start(UpdateXml& record, const std::string& path, const XmlEvent& element) {
    // Taken before the path tests, so a Device start tag does not use it; application rows need an
    // earlier Device and always go to the last one.
    UpdateApplication* application = record.devices.empty() ? nullptr : &record.devices.back().application;
    // Root, Device and top-level status paths need no device, so they are tested before the null
    // check.
    if (path == kRoot) {
        read_known_attributes(element, [&](const std::string& name, const std::string& value) {
            if (name == "lang") record.lang = value;
        });
    } else if (path == kDevice) {
        record.devices.push_back(read_device(element));
    } else if (path == kStatus) {
        read_status_result(record.status.result, element);
    } else if (path == kStatusMessage) {
        push_status_message(record.status.messages, element);
    } else if (application == nullptr) {
        return;
    } else if (path == kApplication) {
        read_known_attributes(element, [&](const std::string& name, const std::string& value) {
            if (name == "componentType")
                application->component_type = value;
            else if (name == "version")
                application->version = value;
            else if (name == "display")
                application->display = value;
        });
    } else if (path == kApplicationStatus) {
        read_status_result(application->status.result, element);
    } else if (path == kApplicationMessage) {
        push_status_message(application->status.messages, element);
    } else if (path == kPackage) {
        read_known_attributes(element, [&](const std::string& name, const std::string& value) {
            if (name == "version") application->package_version = value;
        });
    }
}

// Only Text events reach here, so a message made of blanks keeps its previous text; the text
// replaces rather than extends the last message's text.
void character_data(UpdateXml& record, const std::string& path, const std::string& text) {
    std::vector<StatusMessage>* messages = nullptr;
    if (path == kStatusMessage) {
        messages = &record.status.messages;
    } else if (path == kApplicationMessage && !record.devices.empty()) {
        messages = &record.devices.back().application.status.messages;
    } else if (path == kRebootRequired) {
        // Only the exact text "1" sets the flag; any other text, such as "true", clears it.
        record.reboot_required = text == "1";
    }
    // The message itself was pushed by element_start at its start tag; with none pushed the text
    // is dropped.
    if (messages != nullptr && !messages->empty()) messages->back().text = text;
}

// The outcome of one parse: the record, or the error and whether any element was seen.
struct ParseOutcome {
    ReadResult<UpdateXml> result;
    // Lets the caller tell a document that failed before any element from one that failed inside
    // its markup.
    bool saw_element;
};

// Drives the event reader and the element path together; the record grows as events arrive, and
// the loop stops at the end of the root, the end of the document, or an error.
ParseOutcome parse_update_xml_events(std::string_view text) {
    UpdateXml record;
    ElementPath path;
    bool saw_element = false;
    XmlEventReader reader(text);
    for (;;) {
        const XmlEvent& event = reader.next();
        switch (event.kind) {
            case XmlEventKind::StartElement:
                saw_element = true;
                path.push(event.name);
                element_start(record, path.text(), event);
                break;
            case XmlEventKind::EndElement:
                path.pop(event.name);
                // The first end tag named TQXExecution ends the parse, so anything after it is not
                // read.
                if (event.name == "TQXExecution") return {record, true};
                break;
            case XmlEventKind::Text: character_data(record, path.text(), event.text); break;
            case XmlEventKind::EndDocument: return {record, saw_element};
            // The partly built record is discarded; only the reader's message is kept.
            case XmlEventKind::Error: return {ReadError{ReadErrorKind::Malformed, 0, event.text}, saw_element};
            default: break;
        }
    }
}

// Prints one console line for an error, then passes the result on unchanged.
ReadResult<UpdateXml> report(ParseOutcome outcome) {
    if (!outcome.result) {
        // The reader's text quotes the document.
        print_line(console_format("Error: {}", PackageText(outcome.result.error().description)));
    }
    return std::move(outcome.result);
}

}  // namespace

ReadResult<UpdateXml> read_update_xml_bytes(std::string_view bytes) {
    // A file that is not UTF-8 is read as empty text, which fails at once.
    std::string_view utf8 = is_valid_utf8(bytes) ? bytes : std::string_view();
    ParseOutcome first = parse_update_xml_events(utf8);
    // UTF-16 is tried when UTF-8 failed before any element; UTF-8 text without a NUL byte
    // cannot be UTF-16 with ASCII markup, so its own error is the one to report.
    bool maybe_utf16 = utf8.empty() || utf8.find('\0') != std::string_view::npos;
    // Any element seen means the bytes were read as markup, so that error is reported and no
    // second parse is tried.
    if (first.result || first.saw_element || !maybe_utf16) return report(std::move(first));
    ReadResult<std::string> decoded = decode_utf16_document(bytes);
    // A decoding failure is returned as it stands, without the console line that report prints.
    if (!decoded) return decoded.error();
    return report(parse_update_xml_events(decoded.value()));
}

ReadResult<UpdateXml> read_update_xml_file(const std::string& path) {
    ReadResult<std::string> bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    return read_update_xml_bytes(bytes.value());
}

// Debug dumps: each record writes its fields in the order listed, nesting through the overloads
// for its members.
void write_value(DebugWriter& w, const ResultStatus& v) {
    w.begin_record("ResultStatus").field("messages", v.messages).field("result", v.result).end_record();
}

void write_value(DebugWriter& w, const UpdateApplication& v) {
    w.begin_record("UpdateApplication")
        .field("status", v.status)
        .field("package_version", v.package_version)
        .field("component_type", v.component_type)
        .field("version", v.version)
        .field("display", v.display)
        .end_record();
}

void write_value(DebugWriter& w, const UpdateDevice& v) {
    w.begin_record("UpdateDevice")
        .field("application", v.application)
        .field("vendor_id", v.vendor_id)
        .field("device_id", v.device_id)
        .field("subdevice_id", v.subdevice_id)
        .field("subvendor_id", v.subvendor_id)
        .field("display", v.display)
        .field("enum", v.enum_)
        .field("component_id", v.component_id)
        .end_record();
}

void write_value(DebugWriter& w, const UpdateXml& v) {
    w.begin_record("UpdateXml")
        .field("devices", v.devices)
        .field("status", v.status)
        .field("lang", v.lang)
        .field("reboot_required", v.reboot_required)
        .end_record();
}

}  // namespace vk
