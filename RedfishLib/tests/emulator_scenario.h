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

inline std::string Route(const std::string& method, const std::string& path, const std::string& responses) {
    return R"({"method":")" + method + R"(","path":")" + path + R"(","responses":)" + responses + "}";
}
inline std::string Scenario(const std::vector<std::string>& routes) {
    std::string joined;
    for (const auto& r : routes) joined += (joined.empty() ? "" : ",") + r;
    return R"({"routes":[)" + joined + "]}";
}

}  // namespace redfish_test
