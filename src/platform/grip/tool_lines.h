// What the tools built on the layer (taskstack, taskargs, tasklibs) print alike: the
// failure to examine an operand, its title line, the warning that the run-time linker's
// list of objects is not there. Messages begin with the command layer's name.
#pragma once

#include "platform/grip/grip_holder.h"

namespace grip_tool {

// "NAME: cannot examine OPERAND: REASON" on standard error, REASON the text of the
// grip_error `err`, after what standard output holds so far.
void cannot_examine(const char* operand, int err);

// Grabs a process or core operand with the grab flags `gflag`; on failure
// cannot_examine() and an empty holder.
grip_holder grab(const char* operand, int gflag);

// The operand's title line on standard output: "core 'OPERAND' of PID:\tSUMMARY" for a
// core file, else "PID:\tSUMMARY"; SUMMARY is the argument summary with its unprintable
// bytes replaced (grip_unctrl_psinfo), cut to 70 characters.
void print_title(grip_handle* handle, const char* operand);

// When the target has a run-time linker (AT_BASE) whose list of objects could not be read
// (grip_linkdb_agent gives null): "NAME: warning: liblinkdb failed to initialize;
// CONSEQUENCE" on standard error, after what standard output holds so far.
void warn_without_linkdb(grip_handle* handle, const char* consequence);

}  // namespace grip_tool
