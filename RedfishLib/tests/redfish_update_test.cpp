// The update object's readers and judges of job and task answers, and the request bodies it
// builds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_transport.h"

namespace {

// The table pins validatejobstatus on lower-case texts. A finished task whose job waits on
// "userintervention" gives 2 for the first row's message id, but 88 for an id cut short or
// lower-cased. A critical or empty task status, or an "exception" task, gives 0xE009 with failed
// set. A running task with a "scheduled" job gives 0xE00D and stops polling without failing. Only
// unfinished tasks give 0xE008 with keepPolling.
TEST(ValidateJobStatus, Table) {
    struct Case {
        const char* taskState;
        const char* taskStatus;
        const char* jobState;
        const char* messageId;
        std::uint32_t status;
        bool keepPolling;
        bool failed;
    } cases[] = {
        {"completed", "ok", "userintervention", "IDRAC.2.9.PR39", 2, false, false},
        {"completed", "ok", "userintervention", "IDRAC.2.9.PR3", 88, false, false},
        {"completed", "ok", "userintervention", "pr39", 88, false, false},  // "PR39" as the BMC sent it
        {"completed", "ok", "completed", "PR39", 0, false, false},
        {"completed", "ok", "scheduled", "", 0, false, false},
        {"completed", "critical", "completed", "", 0xE009, false, true},
        {"completed", "", "", "", 0xE009, false, true},
        {"exception", "ok", "completed", "", 0xE009, false, true},
        {"running", "ok", "scheduled", "", 0xE00D, false, false},
        {"new", "ok", "running", "", 0xE008, true, false},
        {"running", "ok", "completed", "", 0xE008, true, false},
        {"Completed", "OK", "Completed", "", 0xE008, true, false},  // compared on lower-cased texts only
    };
    for (const Case& c : cases) {
        // Texts go in exactly as given; ReadJobAnswer below is what produces the lower-cased texts
        // this verdict expects.
        const JobVerdict v = validatejobstatus(c.taskState, c.taskStatus, c.jobState, c.messageId);
        EXPECT_EQ(v.status, c.status) << c.taskState << "/" << c.taskStatus << "/" << c.jobState << "/" << c.messageId;
        EXPECT_EQ(v.keepPolling, c.keepPolling) << c.taskState << "/" << c.jobState;
        EXPECT_EQ(v.failed, c.failed) << c.taskState << "/" << c.jobState;
    }
}

// EvaluateTaskStateZBM gives 0 when a task is "completed" with status "ok", or, when the third
// argument is nonzero, for "starting" with any status. Killed, exception, cancelled, or completed
// with any other status gives 0xE009.
TEST(EvaluateTaskStateZBM, Table) {
    struct Case {
        const char* taskState;
        const char* taskStatus;
        std::int32_t startIsEnough;
        std::uint32_t result;
    } cases[] = {
        {"starting", "ok", 1, 0},
        {"starting", "critical", 1, 0},  // a start is enough whatever its status
        {"completed", "ok", 1, 0},
        {"completed", "ok", 0, 0},
        {"completed", "warning", 1, 0xE009},
        {"killed", "ok", 1, 0xE009},
        {"exception", "critical", 1, 0xE009},
        {"cancelled", "ok", 1, 0xE009},
    };
    // Every state of a task that is not over is polled again, whatever its status says now;
    // "stopping" has eight characters like "starting".
    for (const char* state :
         {"new", "running", "pending", "suspended", "interrupted", "stopping", "service", "cancelling"}) {
        for (const char* status : {"ok", "warning"}) {
            EXPECT_EQ(EvaluateTaskStateZBM(state, status, 1), 0xE008u) << state << "/" << status;
        }
    }
    EXPECT_EQ(EvaluateTaskStateZBM("starting", "ok", 0), 0xE008u);  // without the start rule: not over yet
    for (const Case& c : cases) {
        EXPECT_EQ(EvaluateTaskStateZBM(c.taskState, c.taskStatus, c.startIsEnough), c.result)
            << c.taskState << "/" << c.taskStatus << "/" << c.startIsEnough;
    }
}

// ReadJobAnswer matches member names in any letter case, lower-cases the state and status values,
// and takes JobState, Message and MessageId from the Oem vendor object.
TEST(JobAnswerReader, MembersMessagesAndLowerCase) {
    JobAnswer answer;
    ASSERT_TRUE(ReadJobAnswer(R"({"taskstate":"Running","TaskStatus":"OK","Name":"Havrik Firmware",
        "Oem":{"Orvane":{"JobState":"UserIntervention","Message":"Reboot now","MessageId":"SYS.PR39"}}})",
                              answer));
    EXPECT_EQ(answer.taskState, "running");
    EXPECT_EQ(answer.taskStatus, "ok");
    EXPECT_EQ(answer.jobState, "userintervention");
    EXPECT_EQ(answer.taskName, "Havrik Firmware");  // the name keeps its case
    EXPECT_TRUE(answer.oemMessage);
    EXPECT_EQ(answer.messageId, "SYS.PR39");

    // No Oem part: the message id of the earlier answer stays, and the Messages array is not read.
    ASSERT_TRUE(ReadJobAnswer(R"({"TaskState":"Completed","Messages":[{"Message":"m","MessageId":"X.1"}]})", answer));
    // Unlike messageId, jobState is reset to empty on each read that has no Oem part.
    EXPECT_EQ(answer.jobState, "");
    EXPECT_EQ(answer.messageId, "SYS.PR39");
    EXPECT_FALSE(answer.messagesArray);

    // When the Oem part has a JobState but no Message, the message is taken from the Messages
    // array instead.
    JobAnswer fresh;
    ASSERT_TRUE(ReadJobAnswer(R"({"TaskState":"Completed","Oem":{"Orvane":{"JobState":"Completed"}},
        "Messages":[{"Message":"Task done","MessageId":"TaskEvent.1.0.TaskCompletedOK"}]})",
                              fresh));
    EXPECT_TRUE(fresh.messagesArray);
    EXPECT_EQ(fresh.message, "Task done");

    // A body that is not JSON makes the read fail and clears fields already set, as the "stale"
    // job state shows.
    JobAnswer broken;
    broken.jobState = "stale";
    EXPECT_FALSE(ReadJobAnswer("<html>busy</html>", broken));
    EXPECT_EQ(broken.jobState, "");

    // The job-service reader lower-cases JobState and JobStatus and takes the message id from the
    // Messages array.
    std::string state, status, message, id;
    ASSERT_TRUE(ReadJobServiceAnswer(
        R"({"JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"Done","MessageId":"RED001"}]})", state,
        status, message, id));
    EXPECT_EQ(state, "completed");
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(id, "RED001");
}

// parseJobStatusZBM gives 0 only when both TaskState and TaskStatus are present, writing them
// lower-cased. A missing status gives 0xE000. A body that is not JSON gives 0xE006 and empties the
// state.
TEST(ControllerTaskReader, Results) {
    // Non-empty starting values let the test see that a failed parse resets the state.
    std::string state = "x", status = "y";
    EXPECT_EQ(parseJobStatusZBM(R"({"TaskState":"Starting","TaskStatus":"OK"})", state, status), 0u);
    EXPECT_EQ(state, "starting");
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(parseJobStatusZBM(R"({"TaskState":"Running"})", state, status), 0xE000u);
    EXPECT_EQ(parseJobStatusZBM("Not Found", state, status), 0xE006u);
    EXPECT_EQ(state, "");
}

// Only the header buffer is filled, since these builders and parsers read nothing else of the
// response.
HTTPResponse WithHeaders(const std::string& headers) {
    HTTPResponse response;
    response.headerBuffer = std::make_unique<std::string>(headers);
    return response;
}

// Bodies are compared byte for byte, tabs and newlines included, so any change to their layout
// fails here.
TEST(RequestBodies, ExactBytes) {
    const HTTPResponse upload = WithHeaders(
        "HTTP/1.1 201 Created\r\nLocation: /redfish/v1/UpdateService/FirmwareInventory/Available-1\r\n\r\n");
    // The install body names the upload's Location value as its one software identity URI.
    EXPECT_EQ(BuildInstallPostData(upload),
              "{\n\t\"SoftwareIdentityURIs\":\t[\"/redfish/v1/UpdateService/FirmwareInventory/Available-1\"],\n"
              "\t\"InstallUpon\":\t\"NextReboot\"\n}");
    // Header names in any letter case; no Location, no body.
    EXPECT_EQ(BuildInstallPostData(WithHeaders("HTTP/1.1 201 Created\r\nlocation: /x\r\n\r\n")),
              "{\n\t\"SoftwareIdentityURIs\":\t[\"/x\"],\n\t\"InstallUpon\":\t\"NextReboot\"\n}");
    // A header whose name merely ends in "Location" is not taken.
    EXPECT_EQ(BuildInstallPostData(WithHeaders("HTTP/1.1 201 Created\r\nContent-Location: /x\r\n\r\n")), "");
    EXPECT_EQ(BuildHttpPushUriOptions(),
              "{\n\t\"HttpPushUriOptions\":\t{\n\t\t\"HttpPushUriApplyTime\":\t{\n\t\t\t\"ApplyTime\":\t\"OnReset\"\n"
              "\t\t}\n\t}\n}");
    EXPECT_EQ(BuildRollbackPostData(),
              "{\n\t\"@Redfish.OperationApplyTime\":\t\"Immediate\",\n\t\"Oem\":\t{\n\t\t\"Orvane\":\t{\n"
              "\t\t\t\"OperationType\":\t\"Rollback\"\n\t\t}\n\t}\n}");
}

// The header is found in upper, lower or mixed case, and its value comes back without the space
// after the colon.
TEST(JobLocation, HeaderNames) {
    EXPECT_EQ(ParseJobLocation(WithHeaders("HTTP/1.1 202 Accepted\r\nLocation: /redfish/v1/Jobs/JID_1\r\n\r\n")),
              "/redfish/v1/Jobs/JID_1");
    EXPECT_EQ(ParseJobLocation(WithHeaders("HTTP/1.1 202 Accepted\r\nlocation: /redfish/v1/Jobs/JID_2\r\n\r\n")),
              "/redfish/v1/Jobs/JID_2");
    EXPECT_EQ(ParseJobLocation(WithHeaders("HTTP/1.1 202 Accepted\r\nLOCATION: /redfish/v1/Jobs/JID_3\r\n\r\n")),
              "/redfish/v1/Jobs/JID_3");
    // A default response has no header buffer and yields an empty location.
    EXPECT_EQ(ParseJobLocation(HTTPResponse{}), "");
}

}  // namespace
