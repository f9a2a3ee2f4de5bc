// The exit messages of portcopy and the signal handlers that write them.
#pragma once

namespace portcopy {

// Translates the handlers' messages; call once after the locale is set.
void prepare_messages();

// SIGTERM (discard queued output, exit 0), SIGHUP (7), SIGINT, SIGQUIT and SIGPIPE (8):
// 0 or the errno value of the first that could not be installed.
int install_handlers();
// SIGALRM: the write took too long (6).  0 or an errno value.
int install_alarm_handler();

// Ignores SIGTERM, writes `text` to standard error and exits with `status`.
[[noreturn]] void die(int status, const char* text);
// As die, with `format` (translated already) filled with one string.
[[noreturn]] void die_with(int status, const char* format, const char* arg);

// The system's text for `err`, or "unknown" beyond its table.
const char* error_text(int err);

}  // namespace portcopy
