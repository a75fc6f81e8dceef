// A BMC scripted inside the test process, put under the flat entries through the library's
// test seam: answers by network function and command, and every request recorded.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "brand_details_seam.h"
#include "vk_rvkipmi/GetIPMIBrandDetails.h"

namespace rvkipmi::test {

struct Answer {
    std::int32_t status = 0;  // library status of the request
    std::uint8_t completion_code = 0;
    std::vector<std::uint8_t> data;  // data bytes after the completion code
};

class ScriptedBmc {
public:
    ScriptedBmc() {
        current() = this;
        rvkipmi::detail::set_brand_transport(&kTransport);
    }
    ~ScriptedBmc() {
        rvkipmi::detail::set_brand_transport(nullptr);
        current() = nullptr;
    }
    ScriptedBmc(const ScriptedBmc&) = delete;
    ScriptedBmc& operator=(const ScriptedBmc&) = delete;

    // Answers a command whatever its first data byte ...
    void answer(std::uint8_t netfn, std::uint8_t cmd, Answer a) { answers_[{netfn, cmd, kAnySub}] = std::move(a); }
    // ... or only the requests whose first data byte is `sub`.
    void answer(std::uint8_t netfn, std::uint8_t cmd, std::uint8_t sub, Answer a) {
        answers_[{netfn, cmd, sub}] = std::move(a);
    }
    void start_status(std::int32_t status) { start_status_ = status; }

    std::vector<IPMIRequestBlock> requests;
    int starts = 0;

private:
    static ScriptedBmc*& current() {
        static ScriptedBmc* instance = nullptr;
        return instance;
    }
    static std::int32_t start() {
        ++current()->starts;
        return current()->start_status_;
    }
    static std::int32_t request(IPMIRequestBlock* block) {
        ScriptedBmc& bmc = *current();
        bmc.requests.push_back(*block);
        const int sub = block->RequestLength > 2 ? block->Request[2] : kAnySub;
        auto found = bmc.answers_.find({block->Request[0], block->Request[1], sub});
        if (found == bmc.answers_.end()) found = bmc.answers_.find({block->Request[0], block->Request[1], kAnySub});
        // An unscripted command: the BMC does not know it.
        Answer a = found == bmc.answers_.end() ? Answer{0, 0xC1, {}} : found->second;
        if (a.status != 0) return a.status;
        std::memset(block->Response, 0, sizeof block->Response);
        block->Response[0] = static_cast<std::uint8_t>(block->Request[0] + 1);
        block->Response[1] = block->Request[1];
        block->Response[kIPMICompletionCodeIndex] = a.completion_code;
        if (!a.data.empty()) std::memcpy(&block->Response[kIPMIResponseDataIndex], a.data.data(), a.data.size());
        block->ResponseLength = static_cast<std::uint32_t>(a.data.size() + 3);
        return 0;
    }
    static constexpr rvkipmi::detail::BrandTransport kTransport{&start, &request};

    static constexpr int kAnySub = -1;
    std::map<std::tuple<int, int, int>, Answer> answers_;
    std::int32_t start_status_ = 0;
};

}  // namespace rvkipmi::test
