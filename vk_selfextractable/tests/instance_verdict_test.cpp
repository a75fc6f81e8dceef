// Whether a run may update, from what it finds in the order it looks: the replacement lock, the
// front-end lock, the lock file and its deadline, the sockets that hold the instance's names and
// their owners, or that the system does not list its sockets. Each row is one situation; the
// verdict is the next step to take, or the run's answer and the line that says why.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/instance_socket.h"
#include "model/instance_verdict.h"
#include "vk_common_utility/text/package_text.h"

namespace vk {
namespace {

constexpr char kLock[] = "/var/log/orvane/updatepackage/.lock";
constexpr char kHolder[] = "process 4242 (sleep 600)";
const std::string kInstance = std::string(1, '\0') + std::string(kInstanceSocketName);
// No process holds a socket of this inode.
constexpr std::uint64_t kUnheldInode = 1;
constexpr uid_t kNobody = 65534;

LockFinding taken(const std::string& path) { return {LockState::Taken, path, {}, false}; }
LockFinding held(const std::string& path, const std::string& holders) {
    return {LockState::Held, path, PackageText(holders), true};
}
LockFinding unusable(const std::string& path, const std::string& why) {
    return {LockState::Unusable, path, PackageText(why), false};
}

// Every lock taken and the lock file free: only the sockets are left to judge.
InstanceFindings locks_free() {
    InstanceFindings found;
    found.replacement = taken(std::string(kLock) + ".replacement");
    found.front_end = taken(std::string(kLock) + ".frontend");
    found.lock_file = taken(kLock);
    return found;
}

// The lock file held by the programs of a run whose front end has ended.
InstanceFindings lock_file_held(const std::string& holders, std::optional<bool> deadline_passed) {
    InstanceFindings found = locks_free();
    found.lock_file = held(kLock, holders);
    found.owner = OwnText("4141");
    found.deadline_passed = deadline_passed;
    return found;
}

// The sockets as the run found them (`others` none: not listed), judged as the run judges them.
InstanceFindings sockets_found(const std::optional<std::vector<BoundUnixSocket>>& others, bool instance_name_bound) {
    InstanceFindings found = locks_free();
    found.socket = judge_instance_names(others, instance_name_bound, found.socket_holders);
    return found;
}

TEST(InstanceVerdict, EachSituationHasItsStepOrAnswer) {
    struct Case {
        const char* situation;
        InstanceFindings found;
        InstanceStep step;
        std::string reason;
    };
    InstanceFindings nothing;
    InstanceFindings replacement_taken;
    replacement_taken.replacement = taken(std::string(kLock) + ".replacement");
    const auto with = [](InstanceFindings found, auto change) {
        change(found);
        return found;
    };
    const std::string replaced = std::string("The lock file ") + kLock + " of process 4141 is still held past the end of "
                                 "its run's plug-in steps, by ";
    const Case cases[] = {
        {"nothing looked at", nothing, InstanceStep::TakeReplacementLock, ""},
        {"replacement lock held",
         with(nothing, [](InstanceFindings& f) { f.replacement = held(std::string(kLock) + ".replacement", kHolder); }),
         InstanceStep::Refuse, std::string("the lock file ") + kLock + ".replacement stays locked by " + kHolder},
        {"replacement lock held by nobody seen",
         with(nothing, [](InstanceFindings& f) { f.replacement = held(std::string(kLock) + ".replacement", ""); }),
         InstanceStep::Refuse,
         std::string("the lock file ") + kLock + ".replacement stays locked by processes that cannot be seen from here"},
        {"replacement lock unusable",
         with(nothing, [](InstanceFindings& f) { f.replacement = unusable(kLock, "it is a symbolic link"); }),
         InstanceStep::Refuse, "it is a symbolic link"},
        {"replacement lock taken", replacement_taken, InstanceStep::LookAtFrontEnd, ""},
        {"front end lives",
         with(replacement_taken, [](InstanceFindings& f) { f.front_end = held(std::string(kLock) + ".frontend", kHolder); }),
         InstanceStep::RefuseRunning, std::string("The running update's front end is ") + kHolder},
        {"front end lives unseen",
         with(replacement_taken, [](InstanceFindings& f) { f.front_end = held(std::string(kLock) + ".frontend", ""); }),
         InstanceStep::RefuseRunning, ""},
        // Whether a front end lives cannot be told: never passed over.
        {"front-end lock unusable",
         with(replacement_taken,
              [](InstanceFindings& f) { f.front_end = unusable(std::string(kLock) + ".frontend", "cannot be locked"); }),
         InstanceStep::Refuse, "cannot be locked"},
        {"front-end lock taken",
         with(replacement_taken, [](InstanceFindings& f) { f.front_end = taken(std::string(kLock) + ".frontend"); }),
         InstanceStep::LookAtLockFile, ""},
        {"lock file unusable", with(locks_free(), [](InstanceFindings& f) { f.lock_file = unusable(kLock, "changed"); }),
         InstanceStep::Refuse, "changed"},
        {"lock file held, deadline not looked at", lock_file_held(kHolder, std::nullopt), InstanceStep::LookAtDeadline,
         ""},
        {"lock file held before the deadline", lock_file_held(kHolder, false), InstanceStep::RefuseRunning,
         std::string("The running update's lock is held by ") + kHolder},
        {"lock file held before the deadline, unseen", lock_file_held("", false), InstanceStep::RefuseRunning, ""},
        {"lock file held past the deadline", lock_file_held(kHolder, true), InstanceStep::ReplaceLockFile,
         replaced + kHolder + ": replaced, the update goes on"},
        {"lock file held past the deadline, unseen", lock_file_held("", true), InstanceStep::ReplaceLockFile,
         replaced + "processes that cannot be seen from here: replaced, the update goes on"},
        // A live front end is never taken over, whatever the lock file's deadline.
        {"front end lives, lock file past its deadline",
         with(lock_file_held(kHolder, true),
              [](InstanceFindings& f) { f.front_end = held(std::string(kLock) + ".frontend", kHolder); }),
         InstanceStep::RefuseRunning, std::string("The running update's front end is ") + kHolder},
        {"lock file taken", locks_free(), InstanceStep::ClaimSocket, ""},
        {"instance name bound, no other socket", sockets_found(std::vector<BoundUnixSocket>{}, true),
         InstanceStep::Take, ""},
        {"instance name held by a user's socket",
         sockets_found(std::vector<BoundUnixSocket>{{kUnheldInode, kInstance, kNobody}}, false), InstanceStep::Take,
         ""},
        {"a run name held by root's socket",
         sockets_found(std::vector<BoundUnixSocket>{{kUnheldInode, kInstance + "/77", 0}}, true),
         InstanceStep::RefuseRunning, ""},
        {"instance name held by a socket whose owner nothing tells",
         sockets_found(std::vector<BoundUnixSocket>{{kUnheldInode, kInstance, std::nullopt}}, false),
         InstanceStep::RefuseRunning, ""},
        {"instance name held by a socket not listed", sockets_found(std::vector<BoundUnixSocket>{}, false),
         InstanceStep::RefuseRunning, ""},
        // Where the sockets cannot be listed, a bound instance name refuses, by whomever.
        {"sockets not listable, instance name bound by another", sockets_found(std::nullopt, false),
         InstanceStep::RefuseRunning, ""},
        {"sockets not listable, instance name free", sockets_found(std::nullopt, true), InstanceStep::Take, ""},
        {"socket refused, holders named",
         with(locks_free(),
              [](InstanceFindings& f) {
                  f.socket = InstanceSocket::Refused;
                  f.socket_holders = PackageText(kHolder);
              }),
         InstanceStep::RefuseRunning, std::string("The running update's lock is held by ") + kHolder},
    };
    for (const Case& c : cases) {
        const InstanceVerdict verdict = judge_instance(c.found);
        EXPECT_EQ(verdict.step, c.step) << c.situation;
        EXPECT_EQ(verdict.reason.text(), c.reason) << c.situation;
    }
}

}  // namespace
}  // namespace vk
