// What the tools built on the layer print alike.
#include "platform/grip/tool_lines.h"

#include <elf.h>

#include <cstdio>
#include <vector>

#include "platform/command/command.h"

namespace grip_tool {

void cannot_examine(const char* operand, int err) {
    command::flush_output();
    command::warnx("cannot examine %s: %s", operand, grip_grab_error(err));
}

grip_holder grab(const char* operand, int gflag) {
    int err = 0;
    grip_holder h = grip_hold(operand, GRIP_ARG_ANY, gflag, &err);
    if (!h) cannot_examine(operand, err);
    return h;
}

void print_title(grip_handle* handle, const char* operand) {
    procfs::psinfo_t psinfo = *grip_psinfo(handle);
    char summary[71];  // at most 70 characters of it
    std::snprintf(summary, sizeof summary, "%s", grip_unctrl_psinfo(&psinfo));
    // As long as the operand is: a path may be longer than any fixed buffer.
    int n = grip_title(handle, operand, summary, nullptr, 0);
    if (n < 0) return;
    std::vector<char> title(static_cast<size_t>(n) + 1);
    grip_title(handle, operand, summary, title.data(), title.size());
    std::fputs(title.data(), stdout);
}

void warn_without_linkdb(grip_handle* handle, const char* consequence) {
    if (grip_getauxval(handle, AT_BASE) == -1 || grip_linkdb_agent(handle) != nullptr) return;
    command::flush_output();
    command::warnx("warning: liblinkdb failed to initialize; %s", consequence);
}

}  // namespace grip_tool
