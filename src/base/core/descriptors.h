// Descriptors and the programs this process starts. Every descriptor of ours
// is close-on-exec, so that no program started from here inherits it; the
// starters of programs close everything a program was not given besides,
// since a library may open one that is not.
#pragma once

#include "base/core/error.h"

namespace daze {

// Marks `fd` close-on-exec (for a descriptor a library opened without it).
// Errors: "close-on-exec: <cause>".
Error SetCloseOnExec(int fd);

// For the child between fork and execve: every descriptor numbered `first` or
// higher is marked close-on-exec, so that the program starts with those below
// `first` alone. They stay open until the execve itself, which closes them:
// a "/proc/self/fd/N" program path still resolves, and a close-on-exec pipe
// still reports a failed execve. Where the kernel cannot mark a range (before
// Linux 5.11) they are marked one by one, as /proc/self/fd lists them or, when
// it cannot be read, every number below the open-file limit.
// Async-signal-safe; false (errno set) only when a descriptor could not be
// marked.
bool CloseAtExecFrom(int first) noexcept;

}  // namespace daze
