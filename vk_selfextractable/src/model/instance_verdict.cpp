/*
 * Turns what a run has found so far about the single instance into either the next thing to look
 * at or a final verdict. judge_instance checks the findings in a fixed order: the replacement
 * lock, the front-end lock, the lock file, its deadline and then the socket. It returns the step
 * for the first finding still missing, so the caller fills that one in and calls again until it
 * gets Take, ReplaceLockFile or a refusal.
 */
#include "model/instance_verdict.h"

namespace vk {
namespace {

ConsoleText named_or_unseen(const ConsoleText& holders) {
    return holders.empty() ? ConsoleText(OwnText("processes that cannot be seen from here")) : holders;
}

InstanceVerdict refuse(const LockFinding& lock) {
    if (lock.state == LockState::Held) {
        return {InstanceStep::Refuse,
                console_format("the lock file {} stays locked by {}", PackageText(lock.path), named_or_unseen(lock.detail))};
    }
    return {InstanceStep::Refuse, lock.detail};
}

InstanceVerdict refuse_running(OwnText what, const ConsoleText& holders) {
    // An empty holders text gives an empty reason, dropping the prefix `what`, so that no half
    // sentence is shown.
    return {InstanceStep::RefuseRunning, holders.empty() ? ConsoleText() : what + holders};
}

}  // namespace

InstanceVerdict judge_instance(const InstanceFindings& found) {
    if (!found.replacement) return {InstanceStep::TakeReplacementLock, {}};
    // Anything but Taken stops the run here; an Unusable lock carries its own reason in detail.
    if (found.replacement->state != LockState::Taken) return refuse(*found.replacement);

    if (!found.front_end) return {InstanceStep::LookAtFrontEnd, {}};
    // A front end that lives is never taken over, whatever its deadline.
    if (found.front_end->state == LockState::Held) {
        return refuse_running("The running update's front end is ", found.front_end->detail);
    }
    if (found.front_end->state == LockState::Unusable) return refuse(*found.front_end);

    if (!found.lock_file) return {InstanceStep::LookAtLockFile, {}};

    const LockFinding& lock = *found.lock_file;
    if (lock.state == LockState::Unusable) return refuse(lock);
    if (lock.state == LockState::Held) {
        // Its front end has ended: what holds it are programs that the ended run started.
        if (!found.deadline_passed) return {InstanceStep::LookAtDeadline, {}};
        if (!*found.deadline_passed) return refuse_running("The running update's lock is held by ", lock.detail);
        return {InstanceStep::ReplaceLockFile,
                console_format("The lock file {} of process {} is still held past the end of its run's plug-in "
                               "steps, by {}: replaced, the update goes on",
                               PackageText(lock.path), found.owner, named_or_unseen(lock.detail))};
    }

    if (!found.socket) return {InstanceStep::ClaimSocket, {}};
    switch (*found.socket) {
        case InstanceSocket::Bound:
        // A socket held by users still lets the run go on; only Refused ends in a refusal.
        case InstanceSocket::HeldByUsers: return {InstanceStep::Take, {}};
        case InstanceSocket::Refused: break;
    }
    return refuse_running("The running update's lock is held by ", found.socket_holders);
}

}  // namespace vk
