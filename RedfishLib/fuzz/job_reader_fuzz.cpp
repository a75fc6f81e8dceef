// Readers of job and task answers that a BMC sends while an update runs, and the location of
// the job in an answer's header block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JobAnswer answer;
    if (ReadJobAnswer(text, answer)) {
        (void)validatejobstatus(answer.taskState, answer.taskStatus, answer.jobState, answer.messageId);
    }
    std::string state, status, message, id;
    (void)ReadJobServiceAnswer(text, state, status, message, id);
    std::string taskState, taskStatus;
    if (parseJobStatusZBM(text, taskState, taskStatus) == 0) (void)EvaluateTaskStateZBM(taskState, taskStatus, 1);
    HTTPResponse response;
    response.headerBuffer = std::make_unique<std::string>(text);
    (void)ParseJobLocation(response);
    (void)BuildInstallPostData(response);
    return 0;
}
