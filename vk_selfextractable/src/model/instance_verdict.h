// Whether this run may update: one judgment over what the run finds of the single instance, in
// the order it looks. The replacement lock keeps other runs from looking (and replacing) meanwhile;
// the front-end lock is held by a running update's front end alone (its programs do not inherit
// it), so while it is held an update runs, however long it waits; the lock file is held by every
// process of a running update, its front end and the programs that inherited it, and once the
// front end has ended those programs hold later runs off only until the run's deadline; the
// instance socket's name is held by root's runs of every build.
#pragma once

#include <optional>
#include <string>

#include "model/instance_socket.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// What trying a lock found.
enum class LockState {
    Taken,    // this run holds it now
    Held,     // another open file holds it
    Unusable  // it cannot be opened or locked
};

struct LockFinding {
    LockState state = LockState::Unusable;
    std::string path;
    // Held: the processes seen holding it (holders_text, "" when none can be seen), once named;
    // Unusable: why.
    ConsoleText detail;
    // Held: whether `detail` names the holders yet (the walk through the processes is left until
    // the verdict needs it).
    bool named = false;
};

struct InstanceFindings {
    std::optional<LockFinding> replacement;
    std::optional<LockFinding> front_end;
    std::optional<LockFinding> lock_file;
    // What the lock file names as its owner (owner_text), once looked at.
    ConsoleText owner;
    // Whether the deadline of the run that holds the lock file has passed.
    std::optional<bool> deadline_passed;
    std::optional<InstanceSocket> socket;
    // The root processes seen holding the socket's name when it refuses.
    ConsoleText socket_holders;
};

enum class InstanceStep {
    TakeReplacementLock,
    LookAtFrontEnd,
    LookAtLockFile,
    LookAtDeadline,
    ClaimSocket,
    ReplaceLockFile,  // remove the held lock file of the ended run, then look at the new one
    Take,
    RefuseRunning,  // an update runs
    Refuse          // whether one runs cannot be told
};

struct InstanceVerdict {
    InstanceStep step = InstanceStep::Refuse;
    // RefuseRunning: a line that names what runs ("" when nothing can be named); Refuse: why;
    // ReplaceLockFile: what is replaced.
    ConsoleText reason;
};

// The next step, or the verdict, from what has been found so far.
InstanceVerdict judge_instance(const InstanceFindings& found);

}  // namespace vk
