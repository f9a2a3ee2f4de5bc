// Starting a helper program and waiting for it, for a module inside a threaded daemon.
#pragma once

// Runs `path` with the single argument `arg0` and waits for it.  The caller must be
// allowed to execute the file (owner, group and others bits as the file's owner and group
// say).  Returns the wait status, or -1 with errno (EINVAL for a null arg0, EPERM when not
// allowed, the stat, fork or wait error otherwise, or that of a signal setting that could
// not be changed or restored; a child that was started is waited for all the same).
int system1(const char* path, const char* arg0);
