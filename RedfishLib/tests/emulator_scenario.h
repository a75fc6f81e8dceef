// Scenario texts of the Redfish emulator (redfish_emulator.py): routes with their answers in
// order, each answer a status, headers and a JSON body.
#pragma once

#include <string>
#include <vector>

namespace redfish_test {

// One answer; `body` is JSON text, `headers` a JSON object of header names and values.
inline std::string Json(const std::string& status, const std::string& body, const std::string& headers = "{}") {
    return R"({"status":)" + status + R"(,"headers":)" + headers + R"(,"body":)" + body + "}";
}
// The answers of a route, used in this order (the last one repeats).
inline std::string Seq(const std::vector<std::string>& answers) {
    std::string joined;
    for (const auto& a : answers) joined += (joined.empty() ? "" : ",") + a;
    return "[" + joined + "]";
}
inline std::string Location(const std::string& uri) { return R"({"Location":")" + uri + R"("})"; }
// An interim answer (1xx) with its own headers, a JSON object of names and values.
inline std::string Interim(const std::string& status, const std::string& headers) {
    return R"({"status":)" + status + R"(,"headers":)" + headers + "}";
}
// `answer` (of Json) preceded on the wire by these interim answers.
inline std::string AfterInterim(const std::vector<std::string>& interims, const std::string& answer) {
    std::string joined;
    for (const auto& i : interims) joined += (joined.empty() ? "" : ",") + i;
    return answer.substr(0, answer.size() - 1) + R"(,"interim":[)" + joined + "]}";
}

inline std::string Route(const std::string& method, const std::string& path, const std::string& responses) {
    return R"({"method":")" + method + R"(","path":")" + path + R"(","responses":)" + responses + "}";
}
inline std::string Scenario(const std::vector<std::string>& routes) {
    std::string joined;
    for (const auto& r : routes) joined += (joined.empty() ? "" : ",") + r;
    return R"({"routes":[)" + joined + "]}";
}

// A Havrik job or task answer: its states and the job's state and message in Oem/Orvane.
inline std::string HavrikTask(const std::string& state, const std::string& status, const std::string& jobState,
                              const std::string& name = "Firmware Update: BIOS",
                              const std::string& messageId = "RED063",
                              const std::string& message = "Job completed successfully.") {
    return Json("200", R"({"Name":")" + name + R"(","TaskState":")" + state + R"(","TaskStatus":")" + status +
                           R"(","Oem":{"Orvane":{"JobState":")" + jobState + R"(","Message":")" + message +
                           R"(","MessageId":")" + messageId + R"("}}})");
}
// A task monitor answer of the OpenBMC-based controller.
inline std::string ControllerTask(const std::string& state, const std::string& status) {
    return Json("200", R"({"TaskState":")" + state + R"(","TaskStatus":")" + status + R"("})");
}

// The readiness queries of the Havrik (its TS service action) and of the controller.
inline constexpr char kTsStatusUri[] =
    "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneTSService/Actions/"
    "OrvaneTSService.GetRemoteServicesAPIStatus";
inline constexpr char kBmcReadyUri[] = "/redfish/v1/Managers/bmc";
inline std::string HavrikReadyRoute() {
    return Route("POST", kTsStatusUri, Seq({Json("200", R"({"Status":"Ready","TSStatus":"Ready"})")}));
}
inline std::string ControllerReadyRoute() {
    return Route("GET", kBmcReadyUri, Seq({Json("200", R"({"Oem":{"Orvane":{"BMCReady":"Ready"}}})")}));
}

}  // namespace redfish_test
